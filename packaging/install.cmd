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
exit /b 0

:failed
echo Installation stopped: nothing after the failed step was done. Run install.cmd from an elevated prompt (Run as administrator). 1>&2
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
echo %~1: FAILED to register "%dll%" with "%~2" (regsvr32 exit code %errorlevel%) 1>&2
exit /b 1
