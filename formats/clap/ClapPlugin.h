#pragma once

#include "ClapAbi.h"

namespace quenvale::clap
{

// The one descriptor of the file (from the identity record).
const qclap::PluginDescriptor& pluginDescriptor() noexcept;

// Creates one plug-in instance for the host; null when the host's CLAP
// version is unusable. The host owns the result and releases it through
// Plugin::destroy. The processor itself is made in Plugin::init.
const qclap::Plugin* createPluginInstance (const qclap::Host* host);

// Vendor extension of this layer, used by the project's own test host to
// exercise the editor path without a mouse: it changes a parameter exactly as
// an editor control does (gesture begin, value, gesture end on the message
// thread), so the change travels to the host as output events. Only the test
// build of the module offers it (QUENVALE_CLAP_EDITOR_PROBE); the shipped file
// never lets a host edit parameters as if from the window.
inline constexpr const char* editorProbeExtensionId = "com.tovrik.quenvale.editor-probe/1";

struct EditorProbe
{
    // [main] plainValue in the parameter's plain units; false for an unknown id.
    bool (QCLAP_CALL* editParameter) (const qclap::Plugin*, qclap::Id paramId, double plainValue);
};

} // namespace quenvale::clap
