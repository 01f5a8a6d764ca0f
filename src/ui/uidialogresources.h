#pragma once

// Registers the pictures the dialogs compile into the ui library (a static
// library, whose resources the linker would otherwise drop). Safe to call
// more than once.
void initDialogResources();
