; Tavrell Checklist's per-user installer (NSIS, 64-bit, no administrator rights).
; Built by packaging/windows/CMakeLists.txt (target tavrell-installer), which passes:
;   VERSION          the product version (the VERSION file)
;   APP_EXE          tavrell-checklist.exe from the mingw build
;   HELPER_EXE       tavrell-setup.exe (setup_helper.cpp): the shortcut's AppUserModelID,
;                    asking a running copy to quit, and starting the program from the last page
;   ICON             the program's icon group as an .ico
;   OUTFILE          where the installer is written
; The program finds and starts the WebView2 runtime itself: no loader DLL is shipped.
;
; Silent use: Setup.exe /S [/D=folder]; uninstall.exe /S keeps the user's data, /S /PURGE
; removes it too.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!define PRODUCT "Tavrell Checklist"
!define PUBLISHER "Légion Tavrell"
!define IDENTIFIER "fr.tavrell.checklist"
!define EXE "tavrell-checklist.exe"
!define SCHEME "tavrell-checklist"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${IDENTIFIER}"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define APPROVED_KEY "Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run"
!define WEBVIEW2_CLIENT "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define WEBVIEW2_PAGE "https://developer.microsoft.com/microsoft-edge/webview2/"
; How long a running copy gets to write its geometry and end after being asked to quit.
!define QUIT_WAIT_MS 15000

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=1036 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1036 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1036 "FileDescription" "Installation de ${PRODUCT}"
VIAddVersionKey /LANG=1036 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1036 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1036 "LegalCopyright" "${PUBLISHER}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
; The last page's box "Lancer Tavrell Checklist", ticked; not shown in a silent install.
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_FUNCTION LaunchProgram
!insertmacro MUI_PAGE_FINISH
; The data question comes once the user has confirmed the uninstall.
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE un.AskKeepData
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "French"

Var KeepData

; A registration is found when its "pv" value names a version (empty and 0.0.0.0 mean removed).
!macro WEBVIEW2_VERSION ROOT KEY OUT
  ReadRegStr ${OUT} ${ROOT} "${KEY}" "pv"
  ${If} ${OUT} == "0.0.0.0"
    StrCpy ${OUT} ""
  ${EndIf}
!macroend

Function .onInit
  ; The runtime registers itself per machine (32-bit view, as it is a 32-bit updater) or, when
  ; installed without administrator rights, per user.
  !insertmacro WEBVIEW2_VERSION HKLM "SOFTWARE\WOW6432Node\${WEBVIEW2_CLIENT}" $0
  ${If} $0 == ""
    !insertmacro WEBVIEW2_VERSION HKCU "Software\${WEBVIEW2_CLIENT}" $0
  ${EndIf}
  ${If} $0 == ""
    MessageBox MB_OK|MB_ICONINFORMATION "${PRODUCT} affiche son carnet avec Microsoft Edge WebView2 Runtime, \
      qui n'est pas installé sur cet ordinateur.$\r$\n$\r$\n\
      Installez-le depuis la page de Microsoft (« Evergreen Bootstrapper ») :$\r$\n\
      ${WEBVIEW2_PAGE}$\r$\n$\r$\n\
      L'installation de ${PRODUCT} continue ; sans le runtime, le programme ne pourra pas \
      s'ouvrir et le redira à chaque lancement." /SD IDOK
  ${EndIf}
FunctionEnd

; As the signed-in user, never with this installer's rights (see setup_helper.cpp); a failure
; only leaves the program to be started from the Start menu.
Function LaunchProgram
  ExecWait '"$PLUGINSDIR\tavrell-setup.exe" launch "$INSTDIR\${EXE}"' $0
FunctionEnd

; Asks a running copy to quit the way its menu's "Quitter" does (it writes its window geometry),
; through its instance guard; never kills it.
!macro QUIT_RUNNING_COPY
  InitPluginsDir
  SetOutPath "$PLUGINSDIR"
  File "/oname=tavrell-setup.exe" "${HELPER_EXE}"
  quit_retry:
    ExecWait '"$PLUGINSDIR\tavrell-setup.exe" quit ${QUIT_WAIT_MS}' $0
    StrCmp $0 0 quit_done
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${PRODUCT} est toujours ouvert et ne s'est pas \
      fermé.$\r$\nQuittez-le (menu « Quitter » de son icône près de l'horloge) puis cliquez sur \
      Réessayer." /SD IDCANCEL IDRETRY quit_retry
    Abort "${PRODUCT} est toujours ouvert."
  quit_done:
  SetOutPath "$TEMP"
!macroend

Section "${PRODUCT}" main
  SectionIn RO
  !insertmacro QUIT_RUNNING_COPY

  SetOutPath "$INSTDIR"
  File "/oname=${EXE}" "${APP_EXE}"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; The Start-menu shortcut carries the ID the program gives itself, so Windows files its
  ; notifications under this shortcut's name and icon.
  CreateDirectory "$SMPROGRAMS"
  ExecWait '"$PLUGINSDIR\tavrell-setup.exe" shortcut "$SMPROGRAMS\${PRODUCT}.lnk" \
    "$INSTDIR\${EXE}" "${IDENTIFIER}" "Carnet de légion Tavrell pour AION 2"' $0
  ${If} $0 != 0
    DetailPrint "Raccourci sans identifiant d'application ($0)"
    CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0
  ${EndIf}

  ; "Apps & features" (per user).
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${EXE},0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"
  SetOutPath "$TEMP"
SectionEnd

Function un.onInit
  ; Silent: the data stays unless /PURGE asks for it to go.
  StrCpy $KeepData 1
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/PURGE" $1
  ${IfNot} ${Errors}
    StrCpy $KeepData 0
  ${EndIf}
FunctionEnd

; Leaving the confirmation page: the user has chosen to uninstall.
Function un.AskKeepData
  MessageBox MB_YESNO|MB_ICONQUESTION "Conserver vos données de ${PRODUCT} (session enregistrée, \
    overlays épinglés, position des fenêtres) pour une prochaine installation ?" IDNO purge
  StrCpy $KeepData 1
  Return
  purge:
  StrCpy $KeepData 0
FunctionEnd

Section "Uninstall"
  !insertmacro QUIT_RUNNING_COPY

  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete "$INSTDIR\${EXE}"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"

  ; What the program wrote for itself: the URL scheme and start with Windows.
  DeleteRegKey HKCU "Software\Classes\${SCHEME}"
  DeleteRegValue HKCU "${RUN_KEY}" "${PRODUCT}"
  DeleteRegValue HKCU "${APPROVED_KEY}" "${PRODUCT}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"

  ${If} $KeepData == 0
    ; The web view's data (stored session, pinned overlays) and the window geometry file.
    RMDir /r "$LOCALAPPDATA\${IDENTIFIER}"
    RMDir /r "$APPDATA\${IDENTIFIER}"
  ${EndIf}
  SetOutPath "$TEMP"
SectionEnd
