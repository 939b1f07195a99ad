; The per-user installer of Voxtrellis, built by packaging/windows/build-installer:
;   makensis -DVERSION=0.2.0 -DPACKAGE_DIR=<package folder> -DOUTFILE=<setup.exe>
;            -DMODEL_SIZE=<bytes> -DMODEL_CRC32=<8 hex digits> voxtrellis.nsi
; It needs no administrator rights: the program goes to
; %LOCALAPPDATA%\Programs\Voxtrellis (or the folder given with /D=, which a
; later install keeps, and where an installed copy moves) and is registered
; for the current user only. The data folder %APPDATA%\Voxtrellis (settings,
; history, log, models) is the user's: the installer only puts the default
; model there (when the folder holds no model yet, or repairs its own default
; model when that is not whole), and the uninstaller leaves it alone. Both
; run silently with /S; an install that cannot replace every file changes
; nothing and ends with exit code 2.

!ifndef VERSION | PACKAGE_DIR | OUTFILE | MODEL_SIZE | MODEL_CRC32
  !error "VERSION, PACKAGE_DIR, OUTFILE, MODEL_SIZE and MODEL_CRC32 must be defined"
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
; The web view's cache, which the program keeps in the local profile.
!define WEB_VIEW_DATA "$LOCALAPPDATA\Voxtrellis\WebView2"
; MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH
!define MOVE_REPLACING 9
; After the path of a file that could not be replaced.
!define IN_USE "wird gerade benutzt und kann nicht ersetzt werden. Bitte beende das Programm, das die Datei benutzt, oder starte Windows neu, und installiere dann noch einmal."

Name "Voxtrellis"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Voxtrellis"
; An upgrade goes where the program already is, whatever folder it was
; installed to.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "Voxtrellis ${VERSION}"

!define MUI_ICON "${__FILEDIR__}/../../app/voxtrellis.ico"
!define MUI_UNICON "${__FILEDIR__}/../../app/voxtrellis.ico"
; The installer speaks to the user as the program does, with "du": its own
; texts, and those of NSIS's standard texts that its pages show, which the
; German language files word with "Sie".
!define MUI_ABORTWARNING
!define MUI_ABORTWARNING_TEXT "Willst du die Installation von Voxtrellis wirklich abbrechen?"
!define MUI_WELCOMEPAGE_TEXT "Voxtrellis ${VERSION} wird für dein Benutzerkonto installiert; dafür sind keine Administratorrechte nötig.$\r$\n$\r$\nEin laufendes Voxtrellis wird dabei beendet. Einstellungen, Verlauf und Sprachmodelle bleiben erhalten.$\r$\n$\r$\n$_CLICK"
!define MUI_FINISHPAGE_TEXT "Voxtrellis wurde auf deinem Computer installiert.$\r$\n$\r$\nKlicke auf Fertigstellen, um den Installationsassistenten zu schließen."
!define MUI_FINISHPAGE_RUN "$INSTDIR\${PROGRAM}"
!define MUI_FINISHPAGE_RUN_TEXT "Voxtrellis jetzt starten"
; Nothing the installer does needs a restart of Windows.
!define MUI_FINISHPAGE_NOREBOOTSUPPORT

!insertmacro MUI_PAGE_WELCOME
!define MUI_PAGE_HEADER_SUBTEXT "Bitte warte, während Voxtrellis installiert wird."
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!define MUI_PAGE_HEADER_SUBTEXT "Voxtrellis wird von deinem Computer entfernt."
!define MUI_UNCONFIRMPAGE_TEXT_TOP "Voxtrellis wird aus dem unten angegebenen Ordner entfernt. Klicke auf Deinstallieren, um die Deinstallation zu starten."
!insertmacro MUI_UNPAGE_CONFIRM
!define MUI_PAGE_HEADER_SUBTEXT "Bitte warte, während Voxtrellis entfernt wird."
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "German"
LangString ^ClickNext ${LANG_GERMAN} "Klicke auf Weiter, um fortzufahren."
LangString ^ClickInstall ${LANG_GERMAN} "Klicke auf Installieren, um die Installation zu starten."
LangString ^ClickUninstall ${LANG_GERMAN} "Klicke auf Deinstallieren, um die Deinstallation zu starten."
LangString ^FileError ${LANG_GERMAN} "Fehler beim Überschreiben der Datei: $\r$\n$\t$\"$0$\"$\r$\nKlicke auf Abbrechen, um abzubrechen,$\r$\nauf Wiederholen, um den Schreibvorgang erneut zu versuchen,$\r$\noder auf Ignorieren, um diese Datei zu überspringen."

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=${LANG_GERMAN} "ProductName" "Voxtrellis"
VIAddVersionKey /LANG=${LANG_GERMAN} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_GERMAN} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_GERMAN} "FileDescription" "Voxtrellis ${VERSION} installieren"
VIAddVersionKey /LANG=${LANG_GERMAN} "CompanyName" "Voxtrellis"
VIAddVersionKey /LANG=${LANG_GERMAN} "LegalCopyright" "Voxtrellis"

; Every file that the installer takes from the package folder, by its path in
; the program folder (build-installer checks that the package holds no other).
!macro PACKAGED_FILES DO
  !insertmacro ${DO} "voxtrellis.exe"
  !insertmacro ${DO} "transcribe.dll"
  !insertmacro ${DO} "libwebview.dll"
  !insertmacro ${DO} "licences\libwebview.txt"
  !insertmacro ${DO} "licences\nlohmann-json.txt"
  !insertmacro ${DO} "licences\whisper-model.txt"
  !insertmacro ${DO} "licences\zlib.txt"
  !insertmacro ${DO} "licences\unicode-data.txt"
  !insertmacro ${DO} "licences\mingw-w64-runtime.txt"
  !insertmacro ${DO} "licences\gcc-runtime.txt"
!macroend
; Every file the installer writes into the program folder. These, and the
; folders they leave empty, are all that the uninstaller removes there: the
; folder may be one of the user's own, chosen with /D=.
!macro INSTALLED_FILES DO
  !insertmacro PACKAGED_FILES ${DO}
  !insertmacro ${DO} "${UNINSTALLER}"
!macroend

Var Stage   ; the new files wait here until every one of them is written
Var Old     ; the earlier version's files, until the new ones are in place
Var Models
Var Blocked ; the first file that could not be replaced or written
Var Problem ; why the install stopped, in the user's words
Var Created ; 1 when this install made the program folder
Var Former  ; the folder of the copy that moves here, or empty
Var FormerOld ; that copy's files, until the new ones are in place

; The same folder, however its path is written.
!macro LONG_PATH VAR
  StrCpy $R8 ${VAR}
  System::Call "kernel32::GetLongPathNameW(w R8, w .R8, i ${NSIS_MAX_STRLEN}) i .R7"
  ${If} $R7 <> 0
    StrCpy ${VAR} $R8
  ${EndIf}
!macroend

; Ends every running copy of the installed program (and of the copy that
; moves here), so that its files can be replaced or removed: politely first,
; and by force when it does not end within 15 seconds, a copy that no longer
; answers included. Copies started from elsewhere (an unpacked zip) run on.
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
      ${OrIf} $R3 == "$Former\${PROGRAM}"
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

!macro DELETE_IN_R9 FILE
  Delete "$R9\${FILE}"
!macroend
; Removes the installer's files from the folder $R9, then its licences
; folder and the folder itself, each only when nothing else is left in it.
!macro REMOVE_OUR_FILES un
Function ${un}RemoveOurFiles
  !insertmacro INSTALLED_FILES DELETE_IN_R9
  RMDir "$R9\licences"
  RMDir "$R9"
FunctionEnd
!macroend
!insertmacro REMOVE_OUR_FILES ""
!insertmacro REMOVE_OUR_FILES "un."

; The size in bytes of the file whose path is on the stack, replaced by it;
; 0 when there is no such file.
Function FileSize
  Exch $R0
  Push $R1
  Push $R2
  StrCpy $R2 0
  ; FILE_READ_ATTRIBUTES, shared with everyone, OPEN_EXISTING
  System::Call "kernel32::CreateFileW(w R0, i 0x80, i 7, p 0, i 3, i 0, p 0) p .R1"
  ${If} $R1 P<> -1
    System::Call "kernel32::GetFileSizeEx(p R1, *l .R2)"
    System::Call "kernel32::CloseHandle(p R1)"
  ${EndIf}
  StrCpy $R0 $R2
  Pop $R2
  Pop $R1
  Exch $R0
FunctionEnd

; Whether the models folder's default model is the one this installer
; carries: the same size and CRC-32. Sets $R0 to 1 or 0.
Function DefaultModelIsShipped
  StrCpy $R0 0
  Push "$Models\${MODEL}"
  Call FileSize
  Pop $R1
  ${If} $R1 L= ${MODEL_SIZE}
    ; GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING
    StrCpy $R1 "$Models\${MODEL}"
    System::Call "kernel32::CreateFileW(w R1, i 0x80000000, i 1, p 0, i 3, i 0, p 0) p .R1"
    ${If} $R1 P<> -1
      System::Alloc 1048576
      Pop $R2
      StrCpy $R3 0
      ${Do}
        System::Call "kernel32::ReadFile(p R1, p R2, i 1048576, *i .R4, p 0) i .R5"
        ${If} $R5 = 0
        ${OrIf} $R4 = 0
          ${Break}
        ${EndIf}
        System::Call "ntdll::RtlComputeCrc32(i R3, p R2, i R4) i .R3"
      ${Loop}
      System::Free $R2
      System::Call "kernel32::CloseHandle(p R1)"
      IntFmt $R3 "%08X" $R3
      ${If} $R3 == "${MODEL_CRC32}"
        StrCpy $R0 1
      ${EndIf}
    ${EndIf}
  ${EndIf}
FunctionEnd

; Ends the install and tells the user why ($Problem); .onInstFailed clears
; away what it wrote.
Function Fail
  ${If} ${FileExists} "$INSTDIR\${PROGRAM}"
  ${OrIf} $Former != ""
    StrCpy $Problem "$Problem$\r$\n$\r$\nDie installierte Version bleibt unverändert."
  ${EndIf}
  DetailPrint $Problem
  MessageBox MB_ICONSTOP|MB_OK "Voxtrellis wurde nicht installiert.$\r$\n$\r$\n$Problem" /SD IDOK
  Abort "Voxtrellis wurde nicht installiert."
FunctionEnd

; After Fail, and after NSIS's own end of an install (a file it could not
; write): nothing of the new version stays. The swap, the only step that
; touches the installed version, is undone before Fail.
Function .onInstFailed
  StrCpy $R9 $Stage
  Call RemoveOurFiles
  RMDir "$Old\licences"
  RMDir "$Old"
  Delete "$Models\${MODEL}.part"
  ${If} $Former != ""
    RMDir "$FormerOld\licences"
    RMDir "$FormerOld"
  ${EndIf}
  ; Empty only when this install made it.
  RMDir "$INSTDIR\licences"
  ${If} $Created = 1
    RMDir "$INSTDIR"
  ${EndIf}
FunctionEnd

; A file that is in use cannot be replaced: a running program's own files
; (also of a copy that no longer answers), or a file another program holds
; open. A handle closed just after its program ended gets a moment.
!macro CHECK_REPLACEABLE FILE
  ${If} $Blocked == ""
  ${AndIf} ${FileExists} "$INSTDIR\${FILE}"
    StrCpy $R0 "$INSTDIR\${FILE}"
    Call CheckReplaceable
  ${EndIf}
!macroend
Function CheckReplaceable
  StrCpy $R1 0
  ${Do}
    ClearErrors
    ; Opened for writing, nothing written.
    FileOpen $R2 $R0 a
    ${IfNot} ${Errors}
      FileClose $R2
      ${Break}
    ${EndIf}
    IntOp $R1 $R1 + 1
    ${If} $R1 >= 25
      StrCpy $Blocked $R0
      ${Break}
    ${EndIf}
    Sleep 200
  ${Loop}
FunctionEnd

!macro STAGE_FILE FILE
  ${If} $Blocked == ""
    ClearErrors
    File "/oname=$Stage\${FILE}" "${PACKAGE_DIR}/${FILE}"
    ${If} ${Errors}
      StrCpy $Blocked "$INSTDIR\${FILE}"
    ${EndIf}
  ${EndIf}
!macroend

; An old file that an install cut short in the middle of the swap left aside
; comes back when nothing took its place.
!macro TAKE_BACK_LEFTOVER FILE
  ${If} ${FileExists} "$Old\${FILE}"
    ${IfNot} ${FileExists} "$INSTDIR\${FILE}"
      Rename "$Old\${FILE}" "$INSTDIR\${FILE}"
    ${EndIf}
  ${EndIf}
!macroend

!macro MOVE_OLD_OUT FILE
  ${If} $Blocked == ""
  ${AndIf} ${FileExists} "$INSTDIR\${FILE}"
    ClearErrors
    Rename "$INSTDIR\${FILE}" "$Old\${FILE}"
    ${If} ${Errors}
      StrCpy $Blocked "$INSTDIR\${FILE}"
    ${EndIf}
  ${EndIf}
!macroend
!macro MOVE_NEW_IN FILE
  ${If} $Blocked == ""
    ClearErrors
    Rename "$Stage\${FILE}" "$INSTDIR\${FILE}"
    ${If} ${Errors}
      StrCpy $Blocked "$INSTDIR\${FILE}"
    ${EndIf}
  ${EndIf}
!macroend
; Undoes both moves: a new file that is in place goes, an old one comes back.
!macro PUT_OLD_BACK FILE
  ${IfNot} ${FileExists} "$Stage\${FILE}"
    Delete "$INSTDIR\${FILE}"
  ${EndIf}
  ${If} ${FileExists} "$Old\${FILE}"
    Rename "$Old\${FILE}" "$INSTDIR\${FILE}"
  ${EndIf}
!macroend

; The copy that moves here: its files must be free to go, as the installed
; ones must be free to be replaced. They are set aside within its folder
; with the swap, and come back when the swap is undone.
!macro CHECK_FORMER_REMOVABLE FILE
  ${If} $Blocked == ""
  ${AndIf} ${FileExists} "$Former\${FILE}"
    StrCpy $R0 "$Former\${FILE}"
    Call CheckReplaceable
  ${EndIf}
!macroend
!macro SET_FORMER_ASIDE FILE
  ${If} $Blocked == ""
  ${AndIf} ${FileExists} "$Former\${FILE}"
    ClearErrors
    Rename "$Former\${FILE}" "$FormerOld\${FILE}"
    ${If} ${Errors}
      StrCpy $Blocked "$Former\${FILE}"
    ${EndIf}
  ${EndIf}
!macroend
!macro PUT_FORMER_BACK FILE
  ${If} ${FileExists} "$FormerOld\${FILE}"
  ${AndIfNot} ${FileExists} "$Former\${FILE}"
    Rename "$FormerOld\${FILE}" "$Former\${FILE}"
  ${EndIf}
!macroend

; An install into another folder than that of the registered copy (given
; with /D=) moves the program: the entries follow it, so that copy would be
; left without any, and nothing would ever remove it. Its files go, by the
; list of what the installer writes; whatever else its folder holds (the
; user's own files, a model put there by hand) stays, with the folder.
Function FindFormerCopy
  StrCpy $FormerOld ""
  ReadRegStr $Former HKCU "${UNINSTALL_KEY}" "InstallLocation"
  StrCpy $0 $Former
  StrCpy $1 $INSTDIR
  !insertmacro LONG_PATH $0
  !insertmacro LONG_PATH $1
  ${If} $0 == $1
  ${OrIfNot} ${FileExists} "$Former\*.*"
    StrCpy $Former ""
  ${EndIf}
  ${If} $Former != ""
    StrCpy $FormerOld "$Former\~Voxtrellis.alt"
  ${EndIf}
FunctionEnd

; The autostart entry of the copy that moved starts the program in its new
; folder: the program itself writes it only when its setting changes.
Function MoveAutostart
  ReadRegStr $0 HKCU "${RUN_KEY}" "Voxtrellis"
  StrCpy $1 '"$Former\${PROGRAM}"'
  StrLen $2 $1
  StrCpy $3 $0 $2
  ${If} $3 == $1
    StrCpy $3 $0 "" $2
    WriteRegStr HKCU "${RUN_KEY}" "Voxtrellis" '"$INSTDIR\${PROGRAM}"$3'
  ${EndIf}
FunctionEnd

; The default model goes into the models folder when that holds no model at
; all: a model the user has is the one they chose. The installer's own
; default model is replaced when it is not the one shipped (an install cut
; short, a damaged copy). It is written under a temporary name and renamed,
; so that the folder never holds a part of it under its own name.
Function InstallDefaultModel
  ${If} ${FileExists} "$Models\${MODEL}"
    Call DefaultModelIsShipped
    ${If} $R0 = 1
      Return
    ${EndIf}
    DetailPrint "Das Sprachmodell ${MODEL} ist unvollständig und wird ersetzt."
  ${Else}
    FindFirst $0 $1 "$Models\*.gguf"
    FindClose $0
    ${If} $1 != ""
      Return
    ${EndIf}
  ${EndIf}
  DetailPrint "Sprachmodell ${MODEL} nach $Models"
  CreateDirectory "$Models"
  ClearErrors
  File "/oname=$Models\${MODEL}.part" "${PACKAGE_DIR}/${MODEL}"
  ${If} ${Errors}
    StrCpy $Problem "Das Sprachmodell konnte nicht nach $Models geschrieben werden. Ist auf dem Laufwerk genug Platz frei?"
    Call Fail
  ${EndIf}
  StrCpy $1 "$Models\${MODEL}.part"
  StrCpy $2 "$Models\${MODEL}"
  System::Call "kernel32::MoveFileExW(w r1, w r2, i ${MOVE_REPLACING}) i .r0"
  ${If} $0 = 0
    StrCpy $Problem "$Models\${MODEL} wird von einem anderen Programm benutzt und kann nicht ersetzt werden. Bitte beende es und installiere dann noch einmal."
    Call Fail
  ${EndIf}
FunctionEnd

!macro ADD_SIZE FILE
  Push "$INSTDIR\${FILE}"
  Call FileSize
  Pop $1
  System::Int64Op $0 + $1
  Pop $0
!macroend

Section
  SetShellVarContext current
  StrCpy $Stage "$INSTDIR\~Voxtrellis.neu"
  StrCpy $Old "$INSTDIR\~Voxtrellis.alt"
  StrCpy $Models "$APPDATA\Voxtrellis\models"
  StrCpy $Blocked ""
  StrCpy $Created 0
  ${IfNot} ${FileExists} "$INSTDIR\*"
    StrCpy $Created 1
  ${EndIf}
  Call FindFormerCopy
  Call EndInstalledProgram

  ; What an install that was cut short left behind.
  !insertmacro INSTALLED_FILES TAKE_BACK_LEFTOVER
  StrCpy $R9 $Old
  Call RemoveOurFiles
  StrCpy $R9 $Stage
  Call RemoveOurFiles
  ${If} $Former != ""
    !insertmacro INSTALLED_FILES PUT_FORMER_BACK
    StrCpy $R9 $FormerOld
    Call RemoveOurFiles
  ${EndIf}

  ; Nothing is written before every file of the installed version can be
  ; replaced.
  !insertmacro INSTALLED_FILES CHECK_REPLACEABLE
  ${If} $Former != ""
    !insertmacro INSTALLED_FILES CHECK_FORMER_REMOVABLE
  ${EndIf}
  ${If} $Blocked != ""
    StrCpy $Problem "$Blocked ${IN_USE}"
    Call Fail
  ${EndIf}

  ClearErrors
  CreateDirectory "$Stage\licences"
  CreateDirectory "$Old\licences"
  CreateDirectory "$INSTDIR\licences"
  ${If} ${Errors}
    StrCpy $Problem "Der Ordner $INSTDIR kann nicht angelegt oder beschrieben werden."
    Call Fail
  ${EndIf}
  ${If} $Former != ""
    CreateDirectory "$FormerOld\licences"
    ${If} ${Errors}
      StrCpy $Problem "Der Ordner $Former kann nicht beschrieben werden."
      Call Fail
    ${EndIf}
  ${EndIf}

  ; The new version, whole, beside the installed one. A file that cannot be
  ; written is reported here, not asked about.
  SetOverwrite try
  !insertmacro PACKAGED_FILES STAGE_FILE
  ${If} $Blocked == ""
    ClearErrors
    WriteUninstaller "$Stage\${UNINSTALLER}"
    ${If} ${Errors}
      StrCpy $Blocked "$INSTDIR\${UNINSTALLER}"
    ${EndIf}
  ${EndIf}
  ${If} $Blocked != ""
    StrCpy $Problem "$Blocked konnte nicht geschrieben werden. Ist auf dem Laufwerk genug Platz frei?"
    Call Fail
  ${EndIf}
  Call InstallDefaultModel
  SetOverwrite on

  ; The swap: renames within one folder each, undone when one of them
  ; fails.
  ${If} $Former != ""
    !insertmacro INSTALLED_FILES SET_FORMER_ASIDE
  ${EndIf}
  !insertmacro INSTALLED_FILES MOVE_OLD_OUT
  !insertmacro INSTALLED_FILES MOVE_NEW_IN
  ${If} $Blocked != ""
    !insertmacro INSTALLED_FILES PUT_OLD_BACK
    ${If} $Former != ""
      !insertmacro INSTALLED_FILES PUT_FORMER_BACK
    ${EndIf}
    StrCpy $Problem "$Blocked ${IN_USE}"
    Call Fail
  ${EndIf}
  StrCpy $R9 $Old
  Call RemoveOurFiles
  StrCpy $R9 $Stage
  Call RemoveOurFiles
  ${If} $Former != ""
    StrCpy $R9 $FormerOld
    Call RemoveOurFiles
    RMDir "$Former\licences"
    RMDir "$Former"
    Call MoveAutostart
  ${EndIf}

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
  ; What the installer put on the disk, in KiB: its own files (not what else
  ; the chosen folder holds) and the default model when that is there.
  StrCpy $0 0
  !insertmacro INSTALLED_FILES ADD_SIZE
  ${If} ${FileExists} "$Models\${MODEL}"
    System::Int64Op $0 + ${MODEL_SIZE}
    Pop $0
  ${EndIf}
  System::Int64Op $0 / 1024
  Pop $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  Call un.EndInstalledProgram
  ; The entries belong to the copy they name: an uninstaller of another copy
  ; (installed to a folder of its own with /D=) leaves them alone.
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  StrCpy $1 $INSTDIR
  !insertmacro LONG_PATH $0
  !insertmacro LONG_PATH $1
  ; The autostart value, when it would start the program removed here.
  ReadRegStr $2 HKCU "${RUN_KEY}" "Voxtrellis"
  StrCpy $3 '"$INSTDIR\${PROGRAM}"'
  StrLen $4 $3
  StrCpy $2 $2 $4

  StrCpy $R9 $INSTDIR
  Call un.RemoveOurFiles
  ${If} $2 == $3
    DeleteRegValue HKCU "${RUN_KEY}" "Voxtrellis"
  ${EndIf}
  ${If} $0 == $1
    Delete "${START_MENU_LINK}"
    ; A cache of the web view, not the user's data. Earlier builds left it
    ; in the roaming profile under the program's name, where WebView2 puts it
    ; by default.
    RMDir /r "${WEB_VIEW_DATA}"
    ${If} ${FileExists} "$APPDATA\${PROGRAM}\EBWebView\*.*"
      RMDir /r "$APPDATA\${PROGRAM}"
    ${EndIf}
    RMDir "$LOCALAPPDATA\Voxtrellis"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ${EndIf}
SectionEnd
