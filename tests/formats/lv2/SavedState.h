#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <string>

// Reading the plug-in's own blob out of a state as lilv serialises it.
namespace quenvale::test::lv2
{

// The blob's XML, decoded (empty when there is none).
inline juce::String blobText (const std::string& turtle)
{
    const auto text = juce::String (turtle);
    const auto start = text.indexOf (":StateString>");
    const auto open = text.indexOfChar (start, '"');
    const auto close = text.indexOfChar (open + 1, '"');
    juce::MemoryBlock blob;
    if (start < 0 || open < 0 || close < 0 || ! blob.fromBase64Encoding (text.substring (open + 1, close)) || blob.getSize() < 9)
        return {};
    return juce::String::fromUTF8 (static_cast<const char*> (blob.getData()) + 8, (int) blob.getSize() - 9);
}

// The value the blob holds for a parameter, as written ("-20.0").
inline juce::String savedValue (const std::string& turtle, const char* parameterId)
{
    if (auto xml = juce::XmlDocument::parse (blobText (turtle)))
        if (auto* param = xml->getChildByAttribute ("id", parameterId))
            return param->getStringAttribute ("value");
    return {};
}

} // namespace quenvale::test::lv2
