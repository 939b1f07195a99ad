; The per-user installer of Voxtrellis, built by packaging/windows/build-installer:
;   makensis -DVERSION=0.2.0 -DPACKAGE_DIR=<package folder> -DOUTFILE=<setup.exe> voxtrellis.nsi
; It needs no administrator rights: the program goes to
; %LOCALAPPDATA%\Programs\Voxtrellis and is registered for the current user
; only. The data folder %APPDATA%\Voxtrellis (settings, history, log, models)
; is the user's: the installer only puts the default model there when it holds
; no model yet, and the uninstaller leaves it alone. Both run silently with /S.

!ifndef VERSION | PACKAGE_DIR | OUTFILE
  !error "VERSION, PACKAGE_DIR and OUTFILE must be defined"
!endif

Unicode true
Target amd64-unicode
; Most of the installer is the model, which hardly shrinks; zlib packs and
; unpacks it quickly.
SetCompressor zlib
RequestExecutionLevel user
ManifestDPIAware true

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include WinMessages.nsh

!define PROGRAM "voxtrellis.exe"
!define MODEL "whisper-base-Q8_0.gguf"
!define UNINSTALLER "uninstall.exe"
!define START_MENU_LINK "$SMPROGRAMS\Voxtrellis.lnk"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Voxtrellis"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
; The program's hidden host window: a close sent to it ends the program as
; its tray menu's "Beenden" does.
!define HOST_WINDOW_CLASS "Voxtrellis.Host"
; SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION
!define PROCESS_ACCESS 0x00101001

Name "Voxtrellis"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Voxtrellis"
BrandingText "Voxtrellis ${VERSION}"

!define MUI_ICON "${__FILEDIR__}/../../app/voxtrellis.ico"
!define MUI_UNICON "${__FILEDIR__}/../../app/voxtrellis.ico"
!define MUI_ABORTWARNING
!define MUI_WELCOMEPAGE_TEXT "Voxtrellis ${VERSION} wird für Ihr Benutzerkonto installiert; dafür sind keine Administratorrechte nötig.$\r$\n$\r$\nEin laufendes Voxtrellis wird dabei beendet. Einstellungen, Verlauf und Sprachmodelle bleiben erhalten.$\r$\n$\r$\n$_CLICK"
!define MUI_FINISHPAGE_RUN "$INSTDIR\${PROGRAM}"
!define MUI_FINISHPAGE_RUN_TEXT "Voxtrellis jetzt starten"

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "German"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=${LANG_GERMAN} "ProductName" "Voxtrellis"
VIAddVersionKey /LANG=${LANG_GERMAN} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_GERMAN} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_GERMAN} "FileDescription" "Voxtrellis ${VERSION} installieren"
VIAddVersionKey /LANG=${LANG_GERMAN} "CompanyName" "Voxtrellis"
VIAddVersionKey /LANG=${LANG_GERMAN} "LegalCopyright" "Voxtrellis"

; Ends every running copy of the installed program, so that its files can be
; replaced or removed: politely first, and by force when it does not end
; within 15 seconds. Copies started from elsewhere (an unpacked zip) run on.
!macro END_INSTALLED_PROGRAM un
Function ${un}EndInstalledProgram
  StrCpy $R0 0
  ${Do}
    FindWindow $R0 "${HOST_WINDOW_CLASS}" "" 0 $R0
    ${If} $R0 = 0
      ${Break}
    ${EndIf}
    System::Call "user32::GetWindowThreadProcessId(p R0, *i .R1)"
    System::Call "kernel32::OpenProcess(i ${PROCESS_ACCESS}, i 0, i R1) p .R2"
    ${If} $R2 P<> 0
      StrCpy $R3 ""
      System::Call "kernel32::QueryFullProcessImageNameW(p R2, i 0, w .R3, *i ${NSIS_MAX_STRLEN})"
      ${If} $R3 == "$INSTDIR\${PROGRAM}"
        DetailPrint "Voxtrellis läuft und wird beendet."
        System::Call "user32::PostMessageW(p R0, i ${WM_CLOSE}, p 0, p 0)"
        System::Call "kernel32::WaitForSingleObject(p R2, i 15000) i .R4"
        ${If} $R4 <> 0
          System::Call "kernel32::TerminateProcess(p R2, i 1)"
          System::Call "kernel32::WaitForSingleObject(p R2, i 5000)"
        ${EndIf}
        ; Its window is gone: look again from the first window.
        StrCpy $R0 0
      ${EndIf}
      System::Call "kernel32::CloseHandle(p R2)"
    ${EndIf}
  ${Loop}
FunctionEnd
!macroend
!insertmacro END_INSTALLED_PROGRAM ""
!insertmacro END_INSTALLED_PROGRAM "un."

; The default model goes into the models folder only when that holds no model
; at all: a model the user has is the one they chose, and is never replaced.
Function InstallDefaultModel
  FindFirst $0 $1 "$APPDATA\Voxtrellis\models\*.gguf"
  FindClose $0
  ${If} $1 == ""
    DetailPrint "Sprachmodell ${MODEL} nach $APPDATA\Voxtrellis\models"
    SetOutPath "$APPDATA\Voxtrellis\models"
    SetOverwrite off
    File "${PACKAGE_DIR}/${MODEL}"
    SetOverwrite on
  ${EndIf}
FunctionEnd

Section
  SetShellVarContext current
  Call EndInstalledProgram
  SetOutPath "$INSTDIR"
  File "${PACKAGE_DIR}/${PROGRAM}"
  File "${PACKAGE_DIR}/transcribe.dll"
  File "${PACKAGE_DIR}/libwebview.dll"
  SetOutPath "$INSTDIR\licences"
  File "${PACKAGE_DIR}/licences/*.txt"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"
  Call InstallDefaultModel

  SetOutPath "$INSTDIR"
  CreateShortcut "${START_MENU_LINK}" "$INSTDIR\${PROGRAM}" "" "$INSTDIR\${PROGRAM}" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Voxtrellis"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Voxtrellis"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${PROGRAM},0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  Call un.EndInstalledProgram
  Delete "$INSTDIR\${PROGRAM}"
  Delete "$INSTDIR\transcribe.dll"
  Delete "$INSTDIR\libwebview.dll"
  RMDir /r "$INSTDIR\licences"
  Delete "$INSTDIR\${UNINSTALLER}"
  RMDir "$INSTDIR"
  Delete "${START_MENU_LINK}"
  ; It would start a program that is no longer there.
  DeleteRegValue HKCU "${RUN_KEY}" "Voxtrellis"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
