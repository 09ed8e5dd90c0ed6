#pragma once

// Closes, for the rest of the process's life, two ways in which other users of
// the machine could make this elevated process act for them: DLLs loaded by
// name from any folder but System32 (the program's own folder may be one that
// others can write, such as Downloads or a share), and junctions that
// non-administrators made in the paths it opens. Called on the entry point's
// first line, before any file is opened and before COM starts. Each protection
// is taken only where Windows has it; a Windows without it runs unprotected
// rather than not at all.
void HardenProcess();
