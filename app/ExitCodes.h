#pragma once

// The process exit codes, as deployment tools read them (the guide's
// Troubleshooting lists them): the patch never exits 2 or 3, /Undo never 1,
// so that one list of return codes serves both commands.
inline constexpr int kExitPatched = 0;        // /Undo: nothing of the patch is left
inline constexpr int kExitNothingToPatch = 1; // no model needed the patch, or none was found
inline constexpr int kExitUndoUnfinished = 2; // /Undo: a later /Undo can finish what is left
inline constexpr int kExitUndoImpossible = 3; // /Undo: no /Undo can restore what is left
inline constexpr int kExitModelLeft = 4;      // /AllUsers: a model left unflagged for the next run
// Another copy held the lock for the whole wait, or the lock is not the
// tool's: ERROR_INSTALL_ALREADY_RUNNING, which deployment tools retry by
// default.
inline constexpr int kExitLockNotTaken = 1618;
