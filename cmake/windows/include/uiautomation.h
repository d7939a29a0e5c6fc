// The UI Automation declarations the framework's accessibility code uses and
// mingw-w64 12 lacks, added after mingw-w64's own header (this file shadows
// it on the include path). Values and the interface layout are those of the
// Windows SDK's UIAutomationCore/UIAutomationClient headers.
#pragma once
#include_next <uiautomation.h>

#if defined (__MINGW64_VERSION_MAJOR) && __MINGW64_VERSION_MAJOR <= 12

#ifndef __ISelectionProvider2_INTERFACE_DEFINED__
#define __ISelectionProvider2_INTERFACE_DEFINED__
// Windows 10 1809: a selection container reports its first, last and current item.
MIDL_INTERFACE ("14f68475-ee1c-44f6-a869-d239381f0fe7")
ISelectionProvider2 : public ISelectionProvider
{
    virtual HRESULT STDMETHODCALLTYPE get_FirstSelectedItem (IRawElementProviderSimple** retVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_LastSelectedItem (IRawElementProviderSimple** retVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CurrentSelectedItem (IRawElementProviderSimple** retVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ItemCount (int* retVal) = 0;
};
__CRT_UUID_DECL (ISelectionProvider2, 0x14f68475, 0xee1c, 0x44f6, 0xa8, 0x69, 0xd2, 0x39, 0x38, 0x1f, 0x0f, 0xe7)
#endif

enum CaretPosition
{
    CaretPosition_Unknown         = 0,
    CaretPosition_EndOfLine       = 1,
    CaretPosition_BeginningOfLine = 2
};

const TEXTATTRIBUTEID UIA_IsReadOnlyAttributeId    = 40015;
const TEXTATTRIBUTEID UIA_CaretPositionAttributeId = 40038;

#endif
