; The Windows installer: brivasto.exe, brivasto-cli.exe and the manual in a
; folder the user chooses (by default Talvenor's, so that the "Talvenor.ini"
; beside the program is Talvenor's own), a Start-menu folder and an
; uninstaller. In Spanish; /S installs and uninstalls without questions, /D=
; names the folder.
;
; makensis -DVERSION=1.0.0 -DPROGRAMS=<folder with the .exe files>
;          -DMANUAL=<docs/manual.md> -DOUTFILE=<setup.exe> brivasto.nsi

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma

!include "MUI2.nsh"

!ifndef VERSION | PROGRAMS | MANUAL | OUTFILE
  !error "Faltan VERSION, PROGRAMS, MANUAL u OUTFILE"
!endif

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Brivasto"
!define UNINSTALLER "Desinstalar Brivasto.exe"
!define MANUAL_NAME "Manual de Brivasto.txt"

Name "Brivasto ${VERSION}"
OutFile "${OUTFILE}"
; Talvenor is a 32-bit program: its folder is usually under the 32-bit
; programs' folder.
InstallDir "$PROGRAMFILES32\Talvenor"
RequestExecutionLevel admin
ShowInstDetails show
ShowUninstDetails show
BrandingText "Brivasto ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=3082 "ProductName" "Brivasto"
VIAddVersionKey /LANG=3082 "FileDescription" "Instalación de Brivasto"
VIAddVersionKey /LANG=3082 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=3082 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=3082 "CompanyName" "Brivasto"
VIAddVersionKey /LANG=3082 "LegalCopyright" "Brivasto"

!define MUI_ABORTWARNING
!define MUI_DIRECTORYPAGE_TEXT_TOP "Instale Brivasto en la carpeta de Talvenor: Talvenor lo busca allí, y lee el resultado de cada ejecución en el archivo Talvenor.ini de esa carpeta. Si Talvenor está en otra carpeta, elíjala con «Examinar»."
!define MUI_FINISHPAGE_SHOWREADME "$INSTDIR\${MANUAL_NAME}"
!define MUI_FINISHPAGE_SHOWREADME_TEXT "Leer el manual"
!define MUI_FINISHPAGE_SHOWREADME_NOTCHECKED

!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Spanish"

Section "Brivasto"
  SetShellVarContext all
  SetRegView 64
  SetOutPath "$INSTDIR"
  File "${PROGRAMS}\brivasto.exe"
  File "${PROGRAMS}\brivasto-cli.exe"
  File "/oname=${MANUAL_NAME}" "${MANUAL}"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"

  CreateDirectory "$SMPROGRAMS\Brivasto"
  CreateShortcut "$SMPROGRAMS\Brivasto\Brivasto.lnk" "$INSTDIR\brivasto.exe"
  CreateShortcut "$SMPROGRAMS\Brivasto\Manual de Brivasto.lnk" "$INSTDIR\${MANUAL_NAME}"
  CreateShortcut "$SMPROGRAMS\Brivasto\Desinstalar Brivasto.lnk" "$INSTDIR\${UNINSTALLER}"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Brivasto"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Brivasto"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\brivasto.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; Only Brivasto's own files go: Talvenor's folder, Talvenor.ini and
; everything else in it stay.
Section "Uninstall"
  SetShellVarContext all
  SetRegView 64
  Delete "$INSTDIR\brivasto.exe"
  Delete "$INSTDIR\brivasto-cli.exe"
  Delete "$INSTDIR\${MANUAL_NAME}"
  Delete "$INSTDIR\${UNINSTALLER}"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\Brivasto\Brivasto.lnk"
  Delete "$SMPROGRAMS\Brivasto\Manual de Brivasto.lnk"
  Delete "$SMPROGRAMS\Brivasto\Desinstalar Brivasto.lnk"
  RMDir "$SMPROGRAMS\Brivasto"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
