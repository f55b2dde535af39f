; valmoro.nsi — the Windows installer of Valmoro: the game folder under Program Files, a
; Start-menu shortcut, and an uninstaller that Windows lists among the installed programs.
;
; build.sh compiles it with these defines:
;   VERSION    the four-part version, 0.1.0.1
;   FILES      the laid-out game folder's files: SetOutPath and File lines
;   UNFILES    the same files as Delete lines, then their folders deepest first as RMDir lines
;   SIZE_KB    the installed size in KiB, for the list of installed programs
;   ICON       the cherries icon, resources/valmoro.ico
;   LICENSE    the laid-out folder's LICENSE.txt: the game's licence and its libraries' notices
;   OUTFILE    where the installer goes
;
;
; Every file keeps the time build.sh gave it (SOURCE_DATE_EPOCH), so two builds give the same bytes.
;
; Silent use: Valmoro-<version>-setup.exe /S [/D=C:\Some\Folder] installs, and
; "<folder>\Uninstall.exe" /S removes it again.

Unicode true
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel admin
SetCompressor /SOLID lzma

!include LogicLib.nsh
!include MUI2.nsh

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Valmoro"

Name "Valmoro"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Valmoro"
; A second installation goes where the first one went, unless /D= says otherwise.
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "Valmoro ${VERSION}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING

; The licence comes first; a silent installation (/S) shows no page at all.
!insertmacro MUI_PAGE_LICENSE "${LICENSE}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Danish"

; What Explorer shows of the installer itself.
VIProductVersion "${VERSION}"
VIFileVersion "${VERSION}"
VIAddVersionKey /LANG=${LANG_DANISH} "ProductName" "Valmoro"
VIAddVersionKey /LANG=${LANG_DANISH} "CompanyName" "Valmoro"
VIAddVersionKey /LANG=${LANG_DANISH} "FileDescription" "Installation af Valmoro"
VIAddVersionKey /LANG=${LANG_DANISH} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_DANISH} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_DANISH} "LegalCopyright" "Copyright (c) 2026 the Valmoro developers. MIT-licens, se LICENSE.txt"

Section "Valmoro"
  SetShellVarContext all
  !include "${FILES}"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\Uninstall.exe"

  ; The shortcut starts the game in its own folder and shows the program's first icon: the
  ; cherries.
  CreateShortcut "$SMPROGRAMS\Valmoro.lnk" "$INSTDIR\valmoro.exe" "" "$INSTDIR\valmoro.exe" 0

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Valmoro"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\valmoro.exe,0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Valmoro"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" ${SIZE_KB}
SectionEnd

; Removes exactly what the installer put there. The folder may have been chosen with /D= and
; hold files of its own, so nothing is deleted by wildcard or recursively: the known files go,
; then each folder, but only if that has left it empty.
Section "Uninstall"
  SetShellVarContext all
  ; A game that is still running keeps its program file: stop before anything is gone, rather
  ; than leave half an installation that Windows no longer lists.
  ClearErrors
  Delete "$INSTDIR\valmoro.exe"
  ${If} ${Errors}
    MessageBox MB_OK|MB_ICONSTOP "Valmoro kører stadig. Luk spillet, og prøv igen." /SD IDOK
    SetErrorLevel 2
    Abort
  ${EndIf}
  Delete "$SMPROGRAMS\Valmoro.lnk"
  !include "${UNFILES}"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
