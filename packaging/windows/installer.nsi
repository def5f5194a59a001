; The Windows installer, built by tools/package-windows.sh from the packaged folder. It installs
; for the current user alone, without administrator rights, into %LOCALAPPDATA%\Programs\Morvelle,
; with Start-menu shortcuts to the program and to the recordings folder and an entry in Apps &
; features; an upgrade goes where the installed copy is. The uninstaller removes exactly what was
; installed: the user's recordings (in Documents) and settings stay. Neither changes anything while
; Morvelle runs: interactively they ask to close it, silently they end with exit code 2.
; Defines from the script: VERSION, DIST (the packaged folder), ICON, WIZARD_BITMAP (164 x 314),
; OUTFILE, SIZE_KB, INSTALL_FILES and UNINSTALL_FILES (the File and Delete lines for the folder's
; contents).
; 64-bit like the program, which runs on 64-bit Windows alone.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!define APP "Morvelle"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP}"
!define PUBLISHER "the Morvelle developers"
; Held by every running copy of the program (src/platform/running_marker.hpp).
!define RUNNING_MUTEX "Local\MorvelleRunning"
!define SYNCHRONIZE 0x00100000
!define RUNNING_EXIT_CODE 2
; Where the program keeps its recordings: %USERPROFILE%\Documents\Morvelle.
!define RECORDINGS "$PROFILE\Documents\${APP}"
!define RECORDINGS_LINK "$SMPROGRAMS\${APP}-opnames.lnk"

Name "${APP} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${APP}"
; An upgrade replaces the installed copy, also one installed elsewhere with /D.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${APP} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1043 "ProductName" "${APP}"
VIAddVersionKey /LANG=1043 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1043 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1043 "FileDescription" "${APP} installatie"
VIAddVersionKey /LANG=1043 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1043 "LegalCopyright" "Copyright (C) 2026 ${PUBLISHER}"

!include "MUI2.nsh"
!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_WELCOMEFINISHPAGE_BITMAP "${WIZARD_BITMAP}"
!define MUI_FINISHPAGE_RUN "$INSTDIR\morvelle.exe"
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Dutch"

; Files of a running program cannot be replaced or removed: asks to close Morvelle until it is
; closed, or ends the run when the user cancels or nobody can be asked (/S), before any change.
!macro MORVELLE_MUST_BE_CLOSED un
Function ${un}MorvelleMustBeClosed
  check:
  System::Call 'kernel32::OpenMutexW(i ${SYNCHRONIZE}, i 0, w "${RUNNING_MUTEX}") p .r0'
  StrCmp $0 0 closed
  System::Call 'kernel32::CloseHandle(p r0)'
  MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "Morvelle is nog geopend. Sluit Morvelle en kies Opnieuw, of kies Annuleren om te stoppen zonder iets te wijzigen." /SD IDCANCEL IDRETRY check
  SetErrorLevel ${RUNNING_EXIT_CODE}
  Quit
  closed:
FunctionEnd
!macroend
!insertmacro MORVELLE_MUST_BE_CLOSED ""
!insertmacro MORVELLE_MUST_BE_CLOSED "un."

Function .onInit
  Call MorvelleMustBeClosed
FunctionEnd

Function un.onInit
  Call un.MorvelleMustBeClosed
FunctionEnd

Section
  SetShellVarContext current
  ; Morvelle may have been started while the pages were shown.
  Call MorvelleMustBeClosed
  !include "${INSTALL_FILES}"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\${APP}.lnk" "$INSTDIR\morvelle.exe" "" "$INSTDIR\morvelle.exe" 0
  CreateDirectory "${RECORDINGS}"
  CreateShortcut "${RECORDINGS_LINK}" "${RECORDINGS}"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${APP}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\morvelle.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" ${SIZE_KB}
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  Call un.MorvelleMustBeClosed
  Delete "$SMPROGRAMS\${APP}.lnk"
  Delete "${RECORDINGS_LINK}"
  !include "${UNINSTALL_FILES}"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
