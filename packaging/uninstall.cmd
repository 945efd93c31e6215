@echo off
rem Unregisters QL Silence Filter @VERSION@: the DLLs in the folder this script is in, each with its
rem own bitness's regsvr32 (on a 32-bit Windows only the 32-bit one). Run it from an elevated prompt,
rem before the folder is deleted. Unregistering what is not registered succeeds, so running it again
rem is harmless. Both DLLs are tried even when one fails; exit code 0 when both succeeded, else 1.
rem Each step's result is tested on the line after it ("if errorlevel 1"), so that a step and its
rem check read as two plain lines.
setlocal
set "here=%~dp0"
rem Started by a double-click, the window closes as soon as the script ends: it then waits for a
rem key first, so that what it printed can be read.
call :started_from_explorer "%~nx0"
if not errorlevel 1 set "pause_at_end=1"
rem Elevated first: the registrations are written for the whole machine.
call :check_elevated "%~f0"
if errorlevel 1 goto finish_failed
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
call :finish 0
exit /b 0

:failed
>&2 echo Uninstallation incomplete: run uninstall.cmd again once the cause above is mended.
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

rem :unregister <x64|x86> <regsvr32 path>
:unregister
set "dll=%here%%~1\QLSilenceSource.dll"
@QLDEVICE_BEGIN@
rem The capture device entries first, the default one and any named one, with its side's
rem qldevice, which names each it removes (or says there was none). Unregistering the DLL
rem removes them as well, but silently.
if exist "%here%%~1\qldevice.exe" "%here%%~1\qldevice.exe" remove --all
@QLDEVICE_END@
"%~2" /u /s "%dll%"
if errorlevel 1 goto unregister_failed
echo %~1: unregistered "%dll%" with "%~2"
exit /b 0
:unregister_failed
set "code=%errorlevel%"
>&2 echo %~1: FAILED to unregister "%dll%" with "%~2" (regsvr32 exit code %code%)
call :hint %code%
exit /b 1

rem :hint <regsvr32 exit code>: what the code means and what to do.
:hint
if "%~1"=="1" >&2 echo   regsvr32 did not accept its command line: the path to the DLL is wrong. Run uninstall.cmd from the folder the package was installed from.
if "%~1"=="2" >&2 echo   regsvr32 could not start COM. Restart Windows and run uninstall.cmd again.
if "%~1"=="3" >&2 echo   The DLL could not be loaded: the file is missing or damaged, or it is a 64-bit DLL on a 32-bit Windows. If the folder's files were deleted or replaced, unpack the same package to this folder again and run uninstall.cmd again.
if "%~1"=="4" >&2 echo   The file has no unregistration entry point: it is damaged or not this package's QLSilenceSource.dll. Unpack the same package to this folder again and run uninstall.cmd again.
if "%~1"=="5" >&2 echo   The DLL could not remove its registration, most often because the prompt is not elevated: open a command prompt with Run as administrator and run uninstall.cmd again.
if %~1 GTR 5 >&2 echo   regsvr32 /u "%dll%" without /s shows its own message for this code.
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
