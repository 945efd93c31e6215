@echo off
rem Unregisters QL Silence Filter @VERSION@: the DLLs in the folder this script is in, each with its
rem own bitness's regsvr32 (on a 32-bit Windows only the 32-bit one). Run it from an elevated prompt,
rem before the folder is deleted. Unregistering what is not registered succeeds, so running it again
rem is harmless. Both DLLs are tried even when one fails; exit code 0 when both succeeded, else 1.
rem (No "command || exit /b 1": some cmd implementations end the script there even on success.)
setlocal
set "here=%~dp0"
set "failures=0"

call :find_regsvr32
if not defined regsvr32_64 echo 32-bit Windows: only the x86 DLL is unregistered.
if not defined regsvr32_64 goto unregister_x86
call :unregister x64 "%regsvr32_64%"
if errorlevel 1 set /a failures+=1

:unregister_x86
call :unregister x86 "%regsvr32_32%"
if errorlevel 1 set /a failures+=1

if not "%failures%"=="0" goto failed
echo QL Silence Filter @VERSION@ is uninstalled; the folder may now be deleted.
exit /b 0

:failed
echo Uninstallation incomplete. Run uninstall.cmd from an elevated prompt (Run as administrator). 1>&2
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

rem :unregister <x64|x86> <regsvr32 path>
:unregister
set "dll=%here%%~1\QLSilenceSource.dll"
"%~2" /u /s "%dll%"
if errorlevel 1 goto unregister_failed
echo %~1: unregistered "%dll%" with "%~2"
exit /b 0
:unregister_failed
echo %~1: FAILED to unregister "%dll%" with "%~2" (regsvr32 exit code %errorlevel%) 1>&2
exit /b 1
