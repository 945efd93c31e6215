@echo off
rem Registers QL Silence Filter @VERSION@ from the folder this script is in: the 64-bit
rem QLSilenceSource.dll with the 64-bit regsvr32 and the 32-bit one with the 32-bit regsvr32 (on a
rem 32-bit Windows only the 32-bit one). Run it from an elevated prompt. The DLLs stay registered
rem where they are, so unpack the package to its lasting place first. Running it again registers the
rem same files again, which is harmless. Exit code 0 when every registration succeeded, else 1.
rem Each step's result is tested on the line after it ("if errorlevel 1"), so that a step and its
rem check read as two plain lines. Before each DLL is registered, its folder's qlprobe reads the
rem processor it is built for from its header: a 64-bit regsvr32 hands a 32-bit DLL on to the
rem 32-bit one, so files of the other folder would register without an error, for programs of the
rem wrong bitness. qlprobe of either bitness reads either kind of file, and prints x64 or x86
rem whatever the folder's path holds.
setlocal
set "here=%~dp0"
rem Started by a double-click, the window closes as soon as the script ends: it then waits for a
rem key first, so that what it printed can be read.
call :started_from_explorer "%~nx0"
if not errorlevel 1 set "pause_at_end=1"
rem Elevated first: the registrations are written for the whole machine.
call :check_elevated "%~f0"
if errorlevel 1 goto finish_failed

call :find_regsvr32
if not defined regsvr32_64 echo 32-bit Windows: only the x86 DLL is registered.
if not defined regsvr32_64 goto register_x86
call :register x64 "%regsvr32_64%" x86 32
if errorlevel 1 goto failed

:register_x86
call :register x86 "%regsvr32_32%" x64 64
if errorlevel 1 goto failed
echo QL Silence Filter @VERSION@ is installed. README.txt says how to check it with qlprobe.exe.
@QLDEVICE_BEGIN@
echo To list it among the audio capture devices as well, run from this elevated prompt:
if defined regsvr32_64 echo     "%here%x64\qldevice.exe" install
echo     "%here%x86\qldevice.exe" install
@QLDEVICE_END@
call :finish 0
exit /b 0

:failed
>&2 echo Installation stopped: nothing after the failed step was done.
:finish_failed
call :finish 1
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

rem :register <x64|x86> <regsvr32 path> <the other side: x64|x86> <the other side's bits: 32|64>
:register
set "dll=%here%%~1\QLSilenceSource.dll"
set "probe=%here%%~1\qlprobe.exe"
call :is_machine %~3
if errorlevel 1 goto machine_checked
>&2 echo %~1: REFUSED "%dll%": it is a %~4-bit DLL in the %~1 folder. The x64 and x86 folders' files are swapped or mixed: unpack the package again, keeping its x64 and x86 folders, and run install.cmd again.
exit /b 1
:machine_checked
"%~2" /s "%dll%"
if errorlevel 1 goto register_failed
echo %~1: registered "%dll%" with "%~2"
exit /b 0
:register_failed
set "code=%errorlevel%"
>&2 echo %~1: FAILED to register "%dll%" with "%~2" (regsvr32 exit code %code%)
call :hint %code%
exit /b 1

rem :is_machine <x64|x86>: exit code 0 when the folder's qlprobe reads that machine in %dll%,
rem else 1. A file qlprobe cannot read as a DLL, or a qlprobe that cannot run, is left to
rem regsvr32, whose own exit code then says what is wrong.
:is_machine
"%probe%" --machine "%dll%" 2>nul | find "%~1" >nul
exit /b %errorlevel%

rem :hint <regsvr32 exit code>: what the code means and what to do.
:hint
if "%~1"=="1" >&2 echo   regsvr32 did not accept its command line: the path to the DLL is wrong. Run install.cmd from the unpacked package.
if "%~1"=="2" >&2 echo   regsvr32 could not start COM. Restart Windows and run install.cmd again.
if "%~1"=="3" >&2 echo   The DLL could not be loaded: the file is missing or damaged, it is a 64-bit DLL on a 32-bit Windows, or a system DLL it needs is missing. Unpack the package again, keeping its x64 and x86 folders, and run install.cmd again.
if "%~1"=="4" >&2 echo   The file has no registration entry point: it is damaged or not this package's QLSilenceSource.dll. Unpack the package again and run install.cmd again.
if "%~1"=="5" >&2 echo   The DLL could not write its registration, most often because the prompt is not elevated: open a command prompt with Run as administrator and run install.cmd again.
if %~1 GTR 5 >&2 echo   regsvr32 "%dll%" without /s shows its own message for this code.
exit /b 0

rem :check_elevated <this script's path>: exit code 0 in an elevated prompt, else 1 with what to
rem do. fltmc, the filter manager's tool, answers only an elevated administrator; where there is
rem no fltmc (exit code 9009), net session, which answers the same way while the Server service
rem runs.
:check_elevated
fltmc >nul 2>&1
if not errorlevel 1 exit /b 0
if not errorlevel 9009 goto not_elevated
net session >nul 2>&1
if not errorlevel 1 exit /b 0
:not_elevated
>&2 echo %~nx1 needs an elevated command prompt: nothing was changed. Right-click "Command Prompt", choose "Run as administrator", and run "%~1" there.
exit /b 1

rem :started_from_explorer <this script's name>: exit code 0 when Explorer started the script (a
rem double-click runs cmd /c with the script's path), else 1. The command line is read with
rem delayed expansion, which no quote, ampersand or parenthesis in it can turn into a command.
:started_from_explorer
if not defined cmdcmdline exit /b 1
setlocal EnableDelayedExpansion
set "line=!cmdcmdline:"=!"
if /i "!line:/c =!"=="!line!" exit /b 1
set "rest=!line:*%~1=!"
if "!rest!"=="!line!" exit /b 1
exit /b 0

rem :finish <exit code>: waits for a key when the script was double-clicked.
:finish
if not defined pause_at_end exit /b 0
echo.
if "%~1"=="0" (echo Done.) else (echo It did not succeed: read the lines above.)
pause
exit /b 0
