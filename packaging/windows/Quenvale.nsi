; The Windows installer: Quenvale-<version>-win64-setup.exe.
; Built by scripts/package-windows, which passes (with -D):
;   VERSION   the product version, "1.0.0"
;   STAGE     the staged files, laid out as they install:
;               VST3/Quenvale.vst3/...  CLAP/Quenvale.clap  Quenvale/...
;   FILES     an include that scripts/package-windows writes from the stage:
;               the macros Vst3Files, Vst3Delete, AppFiles, AppDelete
;   OUTFILE   where the installer goes
;
; It installs for all users (administrator): the VST3 bundle and the CLAP
; where every host looks, the offline renderer, README and licences under
; Program Files. It never touches a file it did not install: the uninstaller
; deletes the files it lists, one by one, and its own folders only when empty
; (never the hosts' shared VST3 and CLAP folders).

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
; No file times in the installer: two builds of one commit are the same bytes.
SetDateSave off
RequestExecutionLevel admin
ManifestDPIAware true

!include "LogicLib.nsh"
!include "x64.nsh"
!include "Sections.nsh"
!include "${FILES}"

!define PRODUCT "Quenvale"
!define PUBLISHER "Tovrik"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tovrik Quenvale"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PUBLISHER}\${PRODUCT}"
BrandingText "${PUBLISHER} ${PRODUCT} ${VERSION}"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} ${VERSION} installer"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "${PUBLISHER}"

Page components
Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; What was installed, so that the uninstaller removes that and nothing more.
!macro Remember NAME
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "Installed${NAME}" 1
!macroend

Section "VST3 plug-in" SecVst3
    !insertmacro Vst3Files "$COMMONFILES64\VST3"
    !insertmacro Remember Vst3
SectionEnd

Section "CLAP plug-in" SecClap
    SetOutPath "$COMMONFILES64\CLAP"
    File "${STAGE}/CLAP/Quenvale.clap"
    !insertmacro Remember Clap
SectionEnd

Section "Offline renderer, README and licences" SecApp
    !insertmacro AppFiles "$INSTDIR"
    !insertmacro Remember App
SectionEnd

; Always: the uninstaller and its Add/Remove Programs entry.
Section "-Uninstaller"
    SetOutPath "$INSTDIR"
    WriteUninstaller "$INSTDIR\Uninstall.exe"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
    ; Kilobytes, as Add/Remove Programs reads it: the sections chosen.
    StrCpy $0 0
    ${ForEach} $1 ${SecVst3} ${SecApp} + 1
        ${If} ${SectionIsSelected} $1
            SectionGetSize $1 $2
            IntOp $0 $0 + $2
        ${EndIf}
    ${Next}
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Function .onInit
    ${IfNot} ${RunningX64}
        MessageBox MB_OK|MB_ICONSTOP "${PRODUCT} is for 64-bit Windows." /SD IDOK
        Abort
    ${EndIf}
    SetRegView 64
    SetShellVarContext all

    ; An earlier install is removed first, silently and in place (so that
    ; this waits for it), by its own uninstaller: whatever it installed goes,
    ; and one Add/Remove entry remains, this one.
    ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
    ${If} $0 != ""
    ${AndIf} ${FileExists} "$0\Uninstall.exe"
        StrCpy $INSTDIR $0
        ExecWait '"$0\Uninstall.exe" /S _?=$0' $1
        ; Run in place, the old uninstaller cannot delete itself.
        Delete "$0\Uninstall.exe"
        RMDir "$0"
    ${EndIf}
FunctionEnd

Section "Uninstall"
    ReadRegDWORD $0 HKLM "${UNINSTALL_KEY}" "InstalledVst3"
    ${If} $0 == 1
        !insertmacro Vst3Delete "$COMMONFILES64\VST3"
    ${EndIf}
    ReadRegDWORD $0 HKLM "${UNINSTALL_KEY}" "InstalledClap"
    ${If} $0 == 1
        Delete "$COMMONFILES64\CLAP\Quenvale.clap"
    ${EndIf}
    ReadRegDWORD $0 HKLM "${UNINSTALL_KEY}" "InstalledApp"
    ${If} $0 == 1
        !insertmacro AppDelete "$INSTDIR"
    ${EndIf}
    Delete "$INSTDIR\Uninstall.exe"
    RMDir "$INSTDIR"
    RMDir "$PROGRAMFILES64\${PUBLISHER}"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd

Function un.onInit
    SetRegView 64
    SetShellVarContext all
FunctionEnd
