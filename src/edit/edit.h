// Edit mode: the key loop over the bytes of the record on the screen.
#pragma once

// Runs edit mode until Esc; refuses with a message when the record holds no bytes.
void run_edit_mode();
