/* Plays a file into a PipeWire node and records what another node puts out, one graph cycle at a
 * time, so that a recording can be held to a render sample for sample.
 *
 * The recorder stream drives the graph itself: each cycle starts only when the previous one has
 * finished, so no cycle is ever skipped or repeated however loaded the machine is. A timer-driven
 * driver would overrun on a busy machine at small quanta, and an overrun restarts the cycle with
 * nodes still unfinished: samples lost or doubled, and a comparison that fails for reasons that
 * are not the plug-in's. The recorder, not the player, drives because a driver's process runs
 * last in its cycle only when it consumes: the recorder's is called once everything upstream has
 * run, and the next cycle is started from the same data thread, so it cannot overlap.
 *
 *   pipewire_loop --channels N --quantum Q --input IN.f32 --output OUT.f32
 *                 --capture NODE --playback NODE [--preroll F] [--postroll F] [--hold F]...
 *
 * IN.f32 and OUT.f32 are raw interleaved 32-bit floats. The client links player -> capture node
 * and playback node -> recorder itself, channel by channel, and starts once every link is active.
 * The first cycles that reach the recorder carry silence and are not kept (the nodes come up one
 * after the other); from the cycle after them the player plays PREROLL frames of silence, the
 * input, then POSTROLL frames of silence, and the recorder keeps every frame from that same cycle
 * on. OUT frame i is what the playback node put out in the cycle that took player frame i: a
 * chain that adds no delay of its own puts input frame k at OUT frame PREROLL + k.
 *
 * At each --hold F (an input frame, a multiple of Q) the client stops before feeding frame F,
 * prints "HOLD F" and obeys commands on standard input, one a line:
 *   pause    deactivate both streams (the graph stops: the nodes behind them go idle); "PAUSED"
 *   play     activate them again; "PLAYING" once both streams and every link are active again
 *            (then silence until the recorder gets cycles again, as at the start, none of it kept)
 *   go       carry on to the next hold or the end
 * At the end it writes OUT.f32 and prints "DONE frames=... cycles=...". Any error: exit 1 with a
 * message on standard error. A watchdog ends it after --timeout seconds (default 150).
 */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <spa/utils/result.h>

#define MAX_CHANNELS 2
#define MAX_HOLDS 16
#define MAX_OBJECTS 512

static const char *const channel_names[2][MAX_CHANNELS] = { { "MONO", NULL }, { "FL", "FR" } };
static const uint32_t channel_ids[2][MAX_CHANNELS] = { { SPA_AUDIO_CHANNEL_MONO, 0 },
                                                      { SPA_AUDIO_CHANNEL_FL, SPA_AUDIO_CHANNEL_FR } };

struct port_info {
    uint32_t id, node;
    int output;
    char channel[16];
};

struct app;

struct link_state {
    struct app *app;
    struct pw_proxy *proxy;
    struct spa_hook listener;
    enum pw_link_state state;
    char error[256];
};

struct app {
    struct pw_main_loop *loop;
    struct pw_context *context;
    struct pw_core *core;
    struct pw_registry *registry;
    struct spa_hook core_listener, registry_listener;
    struct pw_stream *player, *recorder;
    struct spa_hook player_listener, recorder_listener;
    struct spa_io_position *position, *player_position; /* the graph's clock, as each stream sees it */

    int channels;
    uint32_t quantum;
    const char *capture_name, *playback_name, *output_path;

    /* what the player plays: preroll, input, postroll */
    float *input;
    uint64_t input_frames, preroll, postroll, total_frames;
    uint64_t holds[MAX_HOLDS];
    int n_holds, next_hold;

    /* written on the data thread only while a cycle runs; read on the main loop between cycles */
    uint64_t sent_frames;
    int live;           /* the player plays (preroll, input, postroll) and the recorder keeps */
    int live_cycle;     /* the player played in this cycle: the recorder keeps what this cycle brings */
    int warm_cycles;    /* cycles of silence that reached the recorder before going live */
    float *recorded;
    uint64_t recorded_frames, recorded_capacity;
    uint64_t cycles, short_cycles, odd_recorder_sizes, missing_buffers;
    uint32_t seen_duration;

    uint32_t player_node, recorder_node, capture_node, playback_node;
    struct port_info ports[MAX_OBJECTS];
    int n_ports;
    struct link_state links[2 * MAX_CHANNELS];
    int n_links;

    struct spa_source *stdin_source;
    int linked, running, in_cycle, holding, finished, pausing, resuming, failed;
};

static void fail(struct app *a, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
static void fail(struct app *a, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    fputs("pipewire_loop: ", stderr);
    vfprintf(stderr, fmt, ap);
    fputc('\n', stderr);
    va_end(ap);
    a->failed = 1;
    pw_main_loop_quit(a->loop);
}

static void say(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
static void say(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vprintf(fmt, ap);
    putchar('\n');
    fflush(stdout);
    va_end(ap);
}

/* ---------------------------------------------------------------------------------------------
 * Data thread */

static void on_player_process(void *data)
{
    struct app *a = data;
    struct pw_buffer *b = pw_stream_dequeue_buffer(a->player);
    if (b == NULL) {
        a->missing_buffers++;
        return;
    }
    struct spa_data *d = &b->buffer->datas[0];
    uint32_t frames = a->player_position ? a->player_position->clock.duration : a->quantum;
    a->seen_duration = frames;
    uint32_t stride = sizeof(float) * (uint32_t)a->channels;
    if (frames * stride > d->maxsize)
        frames = d->maxsize / stride;
    float *out = d->data;
    a->live_cycle = a->live;
    if (!a->live) {
        memset(out, 0, frames * stride);
    } else for (uint32_t i = 0; i < frames; i++) {
        uint64_t at = a->sent_frames + i;
        for (int c = 0; c < a->channels; c++) {
            float v = 0.0f;
            if (at >= a->preroll && at < a->preroll + a->input_frames)
                v = a->input[(at - a->preroll) * (uint64_t)a->channels + (uint64_t)c];
            out[i * (uint32_t)a->channels + (uint32_t)c] = v;
        }
    }
    if (frames != a->quantum)
        a->short_cycles++;
    if (a->live)
        a->sent_frames += frames;
    d->chunk->offset = 0;
    d->chunk->stride = (int32_t)stride;
    d->chunk->size = frames * stride;
    pw_stream_queue_buffer(a->player, b);
}

static void on_recorder_process(void *data)
{
    struct app *a = data;
    struct pw_buffer *b;
    while ((b = pw_stream_dequeue_buffer(a->recorder)) != NULL) {
        struct spa_data *d = &b->buffer->datas[0];
        uint32_t stride = sizeof(float) * (uint32_t)a->channels;
        uint32_t size = d->chunk->size, offset = d->chunk->offset;
        if (!a->live_cycle) {
            /* Warming up: silence in, nothing kept. Going live two cycles after the first one
             * arrived leaves the nodes a cycle to settle in. */
            if (size > 0 && ++a->warm_cycles >= 2)
                a->live = 1;
        } else if (d->data != NULL && size % stride == 0 && offset + size <= d->maxsize) {
            uint64_t frames = size / stride;
            if (a->recorded_frames + frames <= a->recorded_capacity) {
                memcpy(a->recorded + a->recorded_frames * (uint64_t)a->channels,
                       SPA_PTROFF(d->data, offset, void), size);
                a->recorded_frames += frames;
            } else {
                a->odd_recorder_sizes++;
            }
            if (frames != a->quantum)
                a->odd_recorder_sizes++;
        } else {
            a->odd_recorder_sizes++;
        }
        pw_stream_queue_buffer(a->recorder, b);
    }
    a->live_cycle = 0;
}

/* ---------------------------------------------------------------------------------------------
 * Main loop */

static void trigger_next(struct app *a);

static int write_output(struct app *a)
{
    FILE *f = fopen(a->output_path, "wb");
    if (f == NULL)
        return -errno;
    size_t n = (size_t)(a->recorded_frames * (uint64_t)a->channels);
    size_t w = fwrite(a->recorded, sizeof(float), n, f);
    if (fclose(f) != 0 || w != n)
        return -EIO;
    return 0;
}

static void finish(struct app *a)
{
    int res = write_output(a);
    if (res < 0) {
        fail(a, "cannot write %s: %s", a->output_path, spa_strerror(res));
        return;
    }
    a->finished = 1;
    say("DONE frames=%" PRIu64 " cycles=%" PRIu64 " quantum=%u short_cycles=%" PRIu64
        " odd_recorder_sizes=%" PRIu64 " missing_buffers=%" PRIu64,
        a->recorded_frames, a->cycles, a->seen_duration, a->short_cycles, a->odd_recorder_sizes,
        a->missing_buffers);
    pw_main_loop_quit(a->loop);
}

static void trigger_next(struct app *a)
{
    if (a->failed || a->finished || a->in_cycle || a->holding || !a->running)
        return;
    if (a->sent_frames >= a->total_frames) {
        finish(a);
        return;
    }
    if (a->next_hold < a->n_holds && a->sent_frames == a->preroll + a->holds[a->next_hold]) {
        a->holding = 1;
        say("HOLD %" PRIu64, a->holds[a->next_hold]);
        a->next_hold++;
        return;
    }
    a->in_cycle = 1;
    int res = pw_stream_trigger_process(a->recorder);
    if (res < 0)
        fail(a, "trigger_process: %s", spa_strerror(res));
}

/* The recorder, the driver, has taken this cycle's data: every node upstream has run. */
static void on_recorder_trigger_done(void *data)
{
    struct app *a = data;
    if (!a->in_cycle)
        return;
    a->in_cycle = 0;
    a->cycles++;
    trigger_next(a);
}

static int all_links_active(struct app *a)
{
    if (a->n_links != 2 * a->channels)
        return 0;
    for (int i = 0; i < a->n_links; i++)
        if (a->links[i].state != PW_LINK_STATE_ACTIVE)
            return 0;
    return 1;
}

static void check_running(struct app *a)
{
    int streaming = pw_stream_get_state(a->player, NULL) == PW_STREAM_STATE_STREAMING &&
                    pw_stream_get_state(a->recorder, NULL) == PW_STREAM_STATE_STREAMING &&
                    pw_stream_is_driving(a->recorder) && all_links_active(a);
    if (streaming && !a->running) {
        a->running = 1;
        if (a->resuming) {
            a->resuming = 0;
            say("PLAYING");
        } else {
            say("RUNNING");
            trigger_next(a);
        }
    }
}

static void on_link_info(void *data, const struct pw_link_info *info)
{
    struct link_state *l = data;
    struct app *a = l->app;
    if (info->change_mask & PW_LINK_CHANGE_MASK_STATE) {
        l->state = info->state;
        if (info->state == PW_LINK_STATE_ERROR) {
            fail(a, "link error: %s", info->error ? info->error : "?");
            return;
        }
    }
    check_running(a);
}

static const struct pw_link_events link_events = {
    PW_VERSION_LINK_EVENTS,
    .info = on_link_info,
};

static struct port_info *find_port(struct app *a, uint32_t node, int output, const char *channel)
{
    for (int i = 0; i < a->n_ports; i++)
        if (a->ports[i].node == node && a->ports[i].output == output &&
            strcmp(a->ports[i].channel, channel) == 0)
            return &a->ports[i];
    return NULL;
}

static int make_link(struct app *a, struct port_info *out, struct port_info *in)
{
    struct pw_properties *p = pw_properties_new(NULL, NULL);
    pw_properties_setf(p, PW_KEY_LINK_OUTPUT_NODE, "%u", out->node);
    pw_properties_setf(p, PW_KEY_LINK_OUTPUT_PORT, "%u", out->id);
    pw_properties_setf(p, PW_KEY_LINK_INPUT_NODE, "%u", in->node);
    pw_properties_setf(p, PW_KEY_LINK_INPUT_PORT, "%u", in->id);
    pw_properties_set(p, PW_KEY_OBJECT_LINGER, "false");
    /* A link into a passive node (the microphone chain's capture side is one, so that it does not
     * hold the microphone open) is passive by default, and the graph does not follow a passive
     * link from a driver to gather its followers: the chain would be scheduled by another driver
     * than the player, on its own clock. Active links keep all four nodes in the player's graph. */
    pw_properties_set(p, PW_KEY_LINK_PASSIVE, "false");
    struct link_state *l = &a->links[a->n_links];
    l->state = PW_LINK_STATE_INIT;
    l->proxy = pw_core_create_object(a->core, "link-factory", PW_TYPE_INTERFACE_Link, PW_VERSION_LINK,
                                     &p->dict, 0);
    pw_properties_free(p);
    if (l->proxy == NULL)
        return -errno;
    l->app = a;
    a->n_links++;
    pw_proxy_add_object_listener(l->proxy, &l->listener, &link_events, l);
    return 0;
}

static void try_link(struct app *a)
{
    if (a->linked || a->player_node == SPA_ID_INVALID || a->recorder_node == SPA_ID_INVALID ||
        a->capture_node == SPA_ID_INVALID || a->playback_node == SPA_ID_INVALID)
        return;
    int idx = a->channels - 1;
    struct port_info *want[2 * MAX_CHANNELS][2];
    for (int c = 0; c < a->channels; c++) {
        const char *ch = channel_names[idx][c];
        want[2 * c][0] = find_port(a, a->player_node, 1, ch);
        want[2 * c][1] = find_port(a, a->capture_node, 0, ch);
        want[2 * c + 1][0] = find_port(a, a->playback_node, 1, ch);
        want[2 * c + 1][1] = find_port(a, a->recorder_node, 0, ch);
        for (int k = 0; k < 2; k++)
            if (want[2 * c + k][0] == NULL || want[2 * c + k][1] == NULL)
                return; /* not all ports are there yet */
    }
    a->linked = 1;
    for (int i = 0; i < 2 * a->channels; i++) {
        int res = make_link(a, want[i][0], want[i][1]);
        if (res < 0) {
            fail(a, "cannot create a link: %s", spa_strerror(res));
            return;
        }
    }
}

static void on_global(void *data, uint32_t id, uint32_t permissions, const char *type, uint32_t version,
                      const struct spa_dict *props)
{
    struct app *a = data;
    (void)permissions;
    (void)version;
    if (props == NULL)
        return;
    if (strcmp(type, PW_TYPE_INTERFACE_Node) == 0) {
        const char *name = spa_dict_lookup(props, PW_KEY_NODE_NAME);
        if (name && strcmp(name, a->capture_name) == 0)
            a->capture_node = id;
        else if (name && strcmp(name, a->playback_name) == 0)
            a->playback_node = id;
    } else if (strcmp(type, PW_TYPE_INTERFACE_Port) == 0) {
        const char *node = spa_dict_lookup(props, PW_KEY_NODE_ID);
        const char *dir = spa_dict_lookup(props, PW_KEY_PORT_DIRECTION);
        const char *ch = spa_dict_lookup(props, PW_KEY_AUDIO_CHANNEL);
        const char *monitor = spa_dict_lookup(props, PW_KEY_PORT_MONITOR);
        if (node == NULL || dir == NULL || ch == NULL || (monitor && strcmp(monitor, "true") == 0) ||
            a->n_ports == MAX_OBJECTS)
            return;
        struct port_info *p = &a->ports[a->n_ports++];
        p->id = id;
        p->node = (uint32_t)atoi(node);
        p->output = strcmp(dir, "out") == 0;
        snprintf(p->channel, sizeof(p->channel), "%s", ch);
    } else {
        return;
    }
    try_link(a);
}

static const struct pw_registry_events registry_events = {
    PW_VERSION_REGISTRY_EVENTS,
    .global = on_global,
};

static void on_state(struct app *a, struct pw_stream *s, enum pw_stream_state state, const char *error)
{
    if (state == PW_STREAM_STATE_ERROR) {
        fail(a, "stream %s: %s", pw_stream_get_name(s), error ? error : "error");
        return;
    }
    if (state == PW_STREAM_STATE_UNCONNECTED && !a->finished) {
        fail(a, "stream %s was disconnected", pw_stream_get_name(s));
        return;
    }
    if (s == a->player && a->player_node == SPA_ID_INVALID && state >= PW_STREAM_STATE_PAUSED)
        a->player_node = pw_stream_get_node_id(s);
    if (s == a->recorder && a->recorder_node == SPA_ID_INVALID && state >= PW_STREAM_STATE_PAUSED)
        a->recorder_node = pw_stream_get_node_id(s);
    if (state != PW_STREAM_STATE_STREAMING)
        a->running = 0;
    if (a->pausing && pw_stream_get_state(a->player, NULL) == PW_STREAM_STATE_PAUSED &&
        pw_stream_get_state(a->recorder, NULL) == PW_STREAM_STATE_PAUSED) {
        a->pausing = 0;
        say("PAUSED");
    }
    try_link(a);
    check_running(a);
}

static void on_player_state(void *data, enum pw_stream_state old, enum pw_stream_state state, const char *error)
{
    struct app *a = data;
    (void)old;
    on_state(a, a->player, state, error);
}

static void on_recorder_state(void *data, enum pw_stream_state old, enum pw_stream_state state,
                              const char *error)
{
    struct app *a = data;
    (void)old;
    on_state(a, a->recorder, state, error);
}

static void on_player_io(void *data, uint32_t id, void *area, uint32_t size)
{
    struct app *a = data;
    if (id == SPA_IO_Position)
        a->player_position = size >= sizeof(struct spa_io_position) ? area : NULL;
}

static void on_recorder_io(void *data, uint32_t id, void *area, uint32_t size)
{
    struct app *a = data;
    if (id == SPA_IO_Position)
        a->position = size >= sizeof(struct spa_io_position) ? area : NULL;
}

static const struct pw_stream_events player_events = {
    PW_VERSION_STREAM_EVENTS,
    .state_changed = on_player_state,
    .io_changed = on_player_io,
    .process = on_player_process,
};

static const struct pw_stream_events recorder_events = {
    PW_VERSION_STREAM_EVENTS,
    .state_changed = on_recorder_state,
    .io_changed = on_recorder_io,
    .process = on_recorder_process,
    .trigger_done = on_recorder_trigger_done,
};

static void on_core_error(void *data, uint32_t id, int seq, int res, const char *message)
{
    struct app *a = data;
    (void)seq;
    fail(a, "core error on object %u: %s (%s)", id, message, spa_strerror(res));
}

static const struct pw_core_events core_events = {
    PW_VERSION_CORE_EVENTS,
    .error = on_core_error,
};

static void on_stdin(void *data, int fd, uint32_t mask)
{
    struct app *a = data;
    static char line[256];
    static size_t used;
    ssize_t n = (mask & SPA_IO_IN) ? read(fd, line + used, sizeof(line) - 1 - used) : 0;
    if (n <= 0) {
        /* Only a run with holds needs commands; one without may have nothing on its input. */
        pw_loop_destroy_source(pw_main_loop_get_loop(a->loop), a->stdin_source);
        a->stdin_source = NULL;
        if (a->n_holds > 0)
            fail(a, "standard input closed");
        return;
    }
    used += (size_t)n;
    char *nl;
    while ((nl = memchr(line, '\n', used)) != NULL) {
        *nl = '\0';
        if (line[0] == '\0') {
            /* blank line: nothing to do */
        } else if (strcmp(line, "go") == 0 && a->holding) {
            a->holding = 0;
            trigger_next(a);
        } else if (strcmp(line, "pause") == 0 && a->holding) {
            a->pausing = 1;
            pw_stream_set_active(a->recorder, false);
            pw_stream_set_active(a->player, false);
        } else if (strcmp(line, "play") == 0 && a->holding) {
            /* The nodes come up again one after the other, as at the start: warm up again, so
             * that the cycle that carries the next input frame reaches the recorder. */
            a->live = 0;
            a->warm_cycles = 0;
            a->resuming = 1;
            pw_stream_set_active(a->player, true);
            pw_stream_set_active(a->recorder, true);
            check_running(a);
        } else {
            fail(a, "unexpected command '%s'", line);
        }
        size_t rest = used - (size_t)(nl + 1 - line);
        memmove(line, nl + 1, rest);
        used = rest;
    }
}

static void on_timeout(void *data, uint64_t expirations)
{
    struct app *a = data;
    (void)expirations;
    fail(a, "timed out: cycles=%" PRIu64 " sent=%" PRIu64 " recorded=%" PRIu64 " linked=%d running=%d "
            "links_active=%d",
         a->cycles, a->sent_frames, a->recorded_frames, a->linked, a->running, all_links_active(a));
}

static float *read_input(const char *path, int channels, uint64_t *frames)
{
    FILE *f = fopen(path, "rb");
    if (f == NULL)
        return NULL;
    fseek(f, 0, SEEK_END);
    long bytes = ftell(f);
    fseek(f, 0, SEEK_SET);
    size_t n = (size_t)bytes / sizeof(float);
    float *buf = malloc(n * sizeof(float) + 1);
    if (buf == NULL || fread(buf, sizeof(float), n, f) != n) {
        fclose(f);
        free(buf);
        return NULL;
    }
    fclose(f);
    *frames = n / (size_t)channels;
    return buf;
}

static struct pw_stream *make_stream(struct app *a, const char *name, enum spa_direction dir)
{
    char latency[64];
    snprintf(latency, sizeof(latency), "%u/48000", a->quantum);
    struct pw_properties *props = pw_properties_new(
        PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, dir == SPA_DIRECTION_OUTPUT ? "Playback" : "Capture",
        PW_KEY_NODE_NAME, name, PW_KEY_NODE_LATENCY, latency, PW_KEY_NODE_AUTOCONNECT, "false",
        /* No session manager runs: the stream lays out its own ports, one per channel as the
         * filter chain has them, so that links go channel to channel with nothing mixed. */
        "adapter.auto-port-config", "{ mode = dsp monitor = false control = false position = preserve }",
        /* The rate is the graph's and the channels are the chain's: nothing to resample or remix.
         * Disabled all the same, so that a stage the adapter might insert cannot touch a sample. */
        "resample.disable", "true", "channelmix.disable", "true", NULL);
    if (dir == SPA_DIRECTION_INPUT) {
        pw_properties_setf(props, PW_KEY_NODE_FORCE_QUANTUM, "%u", a->quantum);
        pw_properties_set(props, PW_KEY_PRIORITY_DRIVER, "30000");
    }
    return pw_stream_new(a->core, name, props);
}

static int connect_stream(struct app *a, struct pw_stream *s, enum spa_direction dir, enum pw_stream_flags extra)
{
    uint8_t buffer[1024];
    struct spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
    struct spa_audio_info_raw info = { .format = SPA_AUDIO_FORMAT_F32, .rate = 48000,
                                       .channels = (uint32_t)a->channels };
    for (int c = 0; c < a->channels; c++)
        info.position[c] = channel_ids[a->channels - 1][c];
    const struct spa_pod *params[1] = { spa_format_audio_raw_build(&b, SPA_PARAM_EnumFormat, &info) };
    return pw_stream_connect(s, dir, PW_ID_ANY,
                             PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS | extra, params, 1);
}

static void usage(void)
{
    fprintf(stderr, "usage: pipewire_loop --channels 1|2 --quantum Q --input IN.f32 --output OUT.f32 "
                    "--capture NODE --playback NODE [--preroll F] [--postroll F] [--hold F]... "
                    "[--timeout S]\n");
    exit(2);
}

int main(int argc, char *argv[])
{
    struct app a = { 0 };
    const char *input_path = NULL;
    int timeout = 150;
    a.player_node = a.recorder_node = a.capture_node = a.playback_node = SPA_ID_INVALID;
    a.preroll = 4096;
    a.postroll = 4096;
    for (int i = 1; i < argc; i++) {
        const char *k = argv[i];
        if (i + 1 >= argc)
            usage();
        const char *v = argv[++i];
        if (strcmp(k, "--channels") == 0)
            a.channels = atoi(v);
        else if (strcmp(k, "--quantum") == 0)
            a.quantum = (uint32_t)atoi(v);
        else if (strcmp(k, "--input") == 0)
            input_path = v;
        else if (strcmp(k, "--output") == 0)
            a.output_path = v;
        else if (strcmp(k, "--capture") == 0)
            a.capture_name = v;
        else if (strcmp(k, "--playback") == 0)
            a.playback_name = v;
        else if (strcmp(k, "--preroll") == 0)
            a.preroll = strtoull(v, NULL, 10);
        else if (strcmp(k, "--postroll") == 0)
            a.postroll = strtoull(v, NULL, 10);
        else if (strcmp(k, "--hold") == 0 && a.n_holds < MAX_HOLDS)
            a.holds[a.n_holds++] = strtoull(v, NULL, 10);
        else if (strcmp(k, "--timeout") == 0)
            timeout = atoi(v);
        else
            usage();
    }
    if (a.channels < 1 || a.channels > MAX_CHANNELS || a.quantum == 0 || !input_path || !a.output_path ||
        !a.capture_name || !a.playback_name)
        usage();
    /* Whole cycles only: the preroll and every hold fall on a cycle boundary. */
    for (int i = 0; i < a.n_holds; i++)
        if (a.holds[i] % a.quantum != 0 || (i > 0 && a.holds[i] <= a.holds[i - 1]))
            usage();
    if (a.preroll % a.quantum != 0)
        usage();

    if ((a.input = read_input(input_path, a.channels, &a.input_frames)) == NULL) {
        fprintf(stderr, "pipewire_loop: cannot read %s\n", input_path);
        return 1;
    }
    a.total_frames = a.preroll + a.input_frames + a.postroll;
    a.recorded_capacity = a.total_frames + 16 * (uint64_t)a.quantum;
    a.recorded = calloc((size_t)(a.recorded_capacity * (uint64_t)a.channels), sizeof(float));
    if (a.recorded == NULL)
        return 1;

    pw_init(&argc, &argv);
    a.loop = pw_main_loop_new(NULL);
    struct pw_loop *l = pw_main_loop_get_loop(a.loop);
    a.context = pw_context_new(l, NULL, 0);
    a.core = a.context ? pw_context_connect(a.context, NULL, 0) : NULL;
    if (a.core == NULL) {
        fprintf(stderr, "pipewire_loop: cannot connect to PipeWire: %s\n", strerror(errno));
        return 1;
    }
    pw_core_add_listener(a.core, &a.core_listener, &core_events, &a);
    a.registry = pw_core_get_registry(a.core, PW_VERSION_REGISTRY, 0);
    pw_registry_add_listener(a.registry, &a.registry_listener, &registry_events, &a);

    struct spa_source *timer = pw_loop_add_timer(l, on_timeout, &a);
    struct timespec ts = { .tv_sec = timeout };
    pw_loop_update_timer(l, timer, &ts, NULL, false);
    a.stdin_source = pw_loop_add_io(l, STDIN_FILENO, SPA_IO_IN | SPA_IO_HUP | SPA_IO_ERR, false, on_stdin, &a);

    a.player = make_stream(&a, "quenvale-test.player", SPA_DIRECTION_OUTPUT);
    a.recorder = make_stream(&a, "quenvale-test.recorder", SPA_DIRECTION_INPUT);
    pw_stream_add_listener(a.player, &a.player_listener, &player_events, &a);
    pw_stream_add_listener(a.recorder, &a.recorder_listener, &recorder_events, &a);
    int res;
    if ((res = connect_stream(&a, a.player, SPA_DIRECTION_OUTPUT, 0)) < 0 ||
        (res = connect_stream(&a, a.recorder, SPA_DIRECTION_INPUT, PW_STREAM_FLAG_DRIVER)) < 0) {
        fprintf(stderr, "pipewire_loop: cannot connect a stream: %s\n", spa_strerror(res));
        return 1;
    }

    pw_main_loop_run(a.loop);

    pw_stream_destroy(a.player);
    pw_stream_destroy(a.recorder);
    for (int i = 0; i < a.n_links; i++)
        pw_proxy_destroy(a.links[i].proxy);
    pw_proxy_destroy((struct pw_proxy *)a.registry);
    pw_core_disconnect(a.core);
    pw_context_destroy(a.context);
    pw_main_loop_destroy(a.loop);
    pw_deinit();
    free(a.input);
    free(a.recorded);
    return a.failed ? 1 : 0;
}
