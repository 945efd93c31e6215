@echo off
rem Registers QL Silence Filter @VERSION@ from the folder this script is in: the 64-bit
rem QLSilenceSource.dll with the 64-bit regsvr32 and the 32-bit one with the 32-bit regsvr32 (on a
rem 32-bit Windows only the 32-bit one). Run it from an elevated prompt. The DLLs stay registered
rem where they are, so unpack the package to its lasting place first. Running it again registers the
rem same files again, which is harmless. Exit code 0 when every registration succeeded, else 1.
rem (No "command || exit /b 1": some cmd implementations end the script there even on success.)
setlocal
set "here=%~dp0"

call :find_regsvr32
if not defined regsvr32_64 echo 32-bit Windows: only the x86 DLL is registered.
if not defined regsvr32_64 goto register_x86
call :register x64 "%regsvr32_64%"
if errorlevel 1 goto failed

:register_x86
call :register x86 "%regsvr32_32%"
if errorlevel 1 goto failed
echo QL Silence Filter @VERSION@ is installed. README.txt says how to check it with qlprobe.exe.
@QLDEVICE_BEGIN@
echo To list it among the audio capture devices as well, run from this elevated prompt:
if defined regsvr32_64 echo     "%here%x64\qldevice.exe" install
echo     "%here%x86\qldevice.exe" install
@QLDEVICE_END@
exit /b 0

:failed
echo Installation stopped: nothing after the failed step was done. 1>&2
exit /b 1

rem Sets regsvr32_64 (empty on a 32-bit Windows) and regsvr32_32. A 32-bit cmd on a 64-bit Windows
rem sees the 32-bit System32 in place of the real one; Sysnative reaches the 64-bit regsvr32 there.
:find_regsvr32
set "regsvr32_64="
set "regsvr32_32=%SystemRoot%\System32\regsvr32.exe"
if defined PROCESSOR_ARCHITEW6432 goto find_from_32bit_cmd
if not exist "%SystemRoot%\SysWOW64\regsvr32.exe" exit /b 0
set "regsvr32_64=%SystemRoot%\System32\regsvr32.exe"
set "regsvr32_32=%SystemRoot%\SysWOW64\regsvr32.exe"
exit /b 0
:find_from_32bit_cmd
set "regsvr32_64=%SystemRoot%\Sysnative\regsvr32.exe"
exit /b 0

rem :register <x64|x86> <regsvr32 path>
:register
set "dll=%here%%~1\QLSilenceSource.dll"
"%~2" /s "%dll%"
if errorlevel 1 goto register_failed
echo %~1: registered "%dll%" with "%~2"
exit /b 0
:register_failed
set "code=%errorlevel%"
echo %~1: FAILED to register "%dll%" with "%~2" (regsvr32 exit code %code%) 1>&2
call :hint %code%
exit /b 1

rem :hint <regsvr32 exit code>: what the code means and what to do.
:hint
if "%~1"=="1" echo   regsvr32 did not accept its command line: the path to the DLL is wrong. Run install.cmd from the unpacked package. 1>&2
if "%~1"=="2" echo   regsvr32 could not start COM. Restart Windows and run install.cmd again. 1>&2
if "%~1"=="3" echo   The DLL could not be loaded: the file is missing or damaged, it is not of this bitness, or a system DLL it needs is missing. Unpack the package again, keeping its x64 and x86 folders, and run install.cmd again. 1>&2
if "%~1"=="4" echo   The file has no registration entry point: it is damaged or not this package's QLSilenceSource.dll. Unpack the package again and run install.cmd again. 1>&2
if "%~1"=="5" echo   The DLL could not write its registration, most often because the prompt is not elevated: open a command prompt with Run as administrator and run install.cmd again. 1>&2
if %~1 GTR 5 echo   regsvr32 "%dll%" without /s shows its own message for this code. 1>&2
exit /b 0
