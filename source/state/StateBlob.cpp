#include "StateBlob.h"

#include "StateNumber.h"
#include "Utf8.h"
#include "parameters/Parameters.h"

#include <algorithm>
#include <cmath>

namespace quenvale::state
{
namespace
{
// Older states kept a reduction amount on the root, under the gain's ID.
const juce::Identifier legacyGainProperty { parameters::sibilanceGainId };
const juce::Identifier idProperty { "id" }, valueProperty { "value" };
} // namespace

void write (juce::AudioProcessorValueTreeState& apvts, juce::MemoryBlock& destination)
{
    // The copy carries the marker; the live tree stays as the user left it.
    auto state = apvts.copyState();
    state.setProperty (gainSemanticsProperty, 1, nullptr);

    // A value a format layer gave the processor directly (on the audio
    // thread, past the tree's own bookkeeping) is in the processor's value
    // but may not be in the tree yet. The framework keeps a parameter's value
    // in the last child with its id, and its own rule decides what differs,
    // so every value the tree already holds keeps its text.
    juce::StringArray seen;
    for (int i = state.getNumChildren(); --i >= 0;)
    {
        auto child = state.getChild (i);
        const auto id = child.getProperty (idProperty).toString();
        auto* raw = apvts.getRawParameterValue (id);
        if (raw == nullptr || seen.contains (id))
            continue;

        seen.add (id);
        const float current = raw->load();
        if (child.hasProperty (valueProperty) && ! juce::approximatelyEqual ((float) child.getProperty (valueProperty), current))
            child.setProperty (valueProperty, current, nullptr);
    }

    destination.reset();
    if (auto xml = state.createXml())
        juce::AudioProcessor::copyXmlToBinary (*xml, destination);
}

bool read (juce::AudioProcessorValueTreeState& apvts, const void* data, int sizeInBytes)
{
    // The acceptance of getXmlFromBinary (magic, a positive length, the
    // bytes that are there), plus what keeps JUCE's XML parser safe and
    // complete; anything else is ignored like any other unreadable state.
    if (data == nullptr || sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (data) != 0x21324356u)
        return false;

    const auto* bytes = static_cast<const char*> (data);
    const auto length = (int) juce::ByteOrder::littleEndianInt (bytes + 4);
    if (length <= 0)
        return false;

    // Valid UTF-8 only: the parser can read past the end of malformed text,
    // so a corrupt project would crash the host.
    const auto available = std::min (length, sizeInBytes - 8);
    if (! isValidUtf8 (reinterpret_cast<const std::uint8_t*> (bytes + 8), (std::size_t) available))
        return false;

    const auto text = juce::String::fromUTF8 (bytes + 8, available);

    // No processing instruction ("<?...?>") after the XML header: the parser
    // loops forever when text follows one. Our states never contain one.
    const auto bodyStart = text.trimStart().startsWith ("<?xml") ? text.indexOf ("?>") + 2 : 0;
    if (text.indexOf (std::max (bodyStart, 0), "<?") >= 0)
        return false;

    // A whole document only: the parser hands back the part it read of a
    // cut-off one ("<Parameters" alone gives an empty element, which would
    // reset every parameter), and does not report every cut. A complete
    // document ends with the root's closing ">".
    if (! text.trimEnd().endsWithChar ('>'))
        return false;

    juce::XmlDocument document (text);
    const auto xml = document.getDocumentElement();
    if (xml == nullptr || document.getLastParseError().isNotEmpty()
        || ! xml->getTagName().equalsIgnoreCase (apvts.state.getType().toString()))
        return false;

    auto tree = juce::ValueTree::fromXml (*xml);
    if (! tree.isValid())
        return false;

    // Every number the framework will read from the tree is vetted first (see
    // isSafeStateNumber): the value of any child whose id names one of our
    // parameters (the framework finds a parameter's child by id alone,
    // whatever its tag). One it must not read becomes 0, as any unreadable
    // value reads; the others stay as they came, text and all. Children of
    // other ids are never read.
    for (auto child : tree)
    {
        if (child.hasProperty (valueProperty)
            && apvts.getParameter (child.getProperty (idProperty).toString()) != nullptr
            && ! isSafeStateNumber (child.getProperty (valueProperty).toString()))
        {
            child.setProperty (valueProperty, 0.0, nullptr);
        }
    }

    if (! tree.hasProperty (gainSemanticsProperty))
    {
        // Older states may keep a reduction amount (a positive number of dB)
        // on the root; today's meaning is a gain, so it becomes negative.
        if (tree.hasProperty (legacyGainProperty))
        {
            const auto v = readStateNumber (tree.getProperty (legacyGainProperty).toString());
            const auto magnitude = std::abs (v);
            tree.setProperty (legacyGainProperty, magnitude > 96.0 ? -96.0 : -magnitude, nullptr);
        }

        tree.setProperty (gainSemanticsProperty, 1, nullptr);
    }

    apvts.replaceState (tree);
    return true;
}
} // namespace quenvale::state
