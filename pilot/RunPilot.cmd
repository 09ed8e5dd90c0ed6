@echo off
rem Runs the pilot inside Windows Sandbox (StartPilot.cmd makes the sandbox
rem start it), or, with /ThrowawayMachine:<its computer name>, on a throwaway
rem virtual machine that you vouch for, in an elevated command prompt:
rem   RunPilot.cmd [/Signer <thumbprint>] <results folder>
rem   RunPilot.cmd /Filter <Suite.Name> <results folder>     chosen tests again
rem   RunPilot.cmd /ThrowawayMachine:<computer name> <results folder>
rem It refuses a managed machine and one that holds Orvex or TamrelShortCutUpdate
rem state it did not make. It changes the machine's registry, user profiles
rem and shortcuts: never run it on a machine you keep.
setlocal
"%~dp0TamrelPilot.exe" /Run %*
exit /b %errorlevel%
