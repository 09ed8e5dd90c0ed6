@echo off
rem Runs the pilot inside Windows Sandbox (StartPilot.cmd makes the sandbox
rem start it), or, with /ThrowawayMachine, on a throwaway virtual machine
rem that you vouch for, in an elevated command prompt:
rem   RunPilot.cmd <results folder>
rem   RunPilot.cmd /ThrowawayMachine <results folder>
rem It changes the machine's registry, user profiles and shortcuts: never run
rem it on a machine you keep.
setlocal
"%~dp0TamrelPilot.exe" /Run %*
exit /b %errorlevel%
