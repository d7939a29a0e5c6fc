// Stand-in for a header of the framework's AAX wrapper, which Debian removes
// from the tree (with the wrapper) but which the framework's Windows window
// code still includes whenever the plug-in client module is built. It only
// needs the two interfaces through which an AAX host would inject modifier
// keys; no AAX code is built, so nothing ever calls them.
#pragma once

namespace juce
{
struct ModifierKeyProvider
{
    virtual ~ModifierKeyProvider() = default;
    virtual int getWin32Modifiers() const = 0;
};

struct ModifierKeyReceiver
{
    virtual ~ModifierKeyReceiver() = default;
    virtual void setModifierKeyProvider (ModifierKeyProvider*) = 0;
    virtual void removeModifierKeyProvider() = 0;
};
} // namespace juce
