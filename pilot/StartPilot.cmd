@echo off
rem Starts the pilot in Windows Sandbox. Double-click it, or run it from a
rem command prompt; it needs no administrator rights and no change of
rem PowerShell's execution policy.
rem   StartPilot.cmd [/Signer <thumbprint>]    a results folder beside this kit, then Windows Sandbox
rem   StartPilot.cmd /WriteOnly <folder>       only the token and TamrelPilot.wsb, into <folder>
setlocal
"%~dp0TamrelPilot.exe" /Start %*
exit /b %errorlevel%
