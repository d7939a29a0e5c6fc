/* Preloaded into the PipeWire daemon by pipewire_live.py: writes down what the filter chain
 * offers each LV2 plug-in it instantiates (the feature URIs, and the options with their values)
 * before handing the call on to lilv. That is the only place where a host's offer can be seen
 * from outside, short of a plug-in of our own that reports it.
 *
 * The log goes to the file named by QUENVALE_FEATURE_LOG, one line a feature:
 *   instantiate <plugin URI> rate=<rate>
 *   feature <URI>
 *   option <key URI> <type URI> <value>      (integers and floats; other types by size)
 * (a URI the log does not know is written "unknown").
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <lilv/lilv.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

typedef LilvInstance *(*instantiate_fn)(const LilvPlugin *, double, const LV2_Feature *const *);

/* Option keys and types are named by asking the host's own map for the URIs a host may use:
 * its unmap cannot be trusted to be the inverse (the one in PipeWire 0.3.65 answers with the URI
 * of the next URID), and the plug-in goes by map alone. */
static const char *const known_uris[] = {
    "http://lv2plug.in/ns/ext/buf-size#minBlockLength",
    "http://lv2plug.in/ns/ext/buf-size#maxBlockLength",
    "http://lv2plug.in/ns/ext/buf-size#nominalBlockLength",
    "http://lv2plug.in/ns/ext/buf-size#sequenceSize",
    "http://lv2plug.in/ns/ext/parameters#sampleRate",
    "http://lv2plug.in/ns/ext/atom#Int",
    "http://lv2plug.in/ns/ext/atom#Float",
    "http://lv2plug.in/ns/ext/atom#Long",
    "http://lv2plug.in/ns/ext/atom#Double",
    NULL,
};

static const char *name_of(LV2_URID_Map *m, LV2_URID urid)
{
    for (const char *const *k = known_uris; m && *k; k++)
        if (m->map(m->handle, *k) == urid)
            return *k;
    return "unknown";
}

LilvInstance *lilv_plugin_instantiate(const LilvPlugin *plugin, double rate, const LV2_Feature *const *features)
{
    instantiate_fn real = (instantiate_fn)dlsym(RTLD_NEXT, "lilv_plugin_instantiate");
    const char *path = getenv("QUENVALE_FEATURE_LOG");
    FILE *f = path ? fopen(path, "a") : NULL;
    if (f != NULL) {
        LV2_URID_Map *m = NULL;
        for (const LV2_Feature *const *p = features; p && *p; p++)
            if (strcmp((*p)->URI, LV2_URID__map) == 0)
                m = (*p)->data;
        fprintf(f, "instantiate %s rate=%g\n", lilv_node_as_uri(lilv_plugin_get_uri(plugin)), rate);
        for (const LV2_Feature *const *p = features; p && *p; p++) {
            fprintf(f, "feature %s\n", (*p)->URI);
            if (strcmp((*p)->URI, LV2_OPTIONS__options) != 0 || (*p)->data == NULL)
                continue;
            LV2_URID int_type = m ? m->map(m->handle, "http://lv2plug.in/ns/ext/atom#Int") : 0;
            LV2_URID float_type = m ? m->map(m->handle, "http://lv2plug.in/ns/ext/atom#Float") : 0;
            for (const LV2_Options_Option *o = (*p)->data; o->key != 0 || o->value != NULL; o++) {
                fprintf(f, "option %s %s ", name_of(m, o->key), name_of(m, o->type));
                if (o->type == int_type && o->size == sizeof(int32_t))
                    fprintf(f, "%d\n", *(const int32_t *)o->value);
                else if (o->type == float_type && o->size == sizeof(float))
                    fprintf(f, "%g\n", *(const float *)o->value);
                else
                    fprintf(f, "size=%u\n", o->size);
            }
        }
        fclose(f);
    }
    return real(plugin, rate, features);
}
