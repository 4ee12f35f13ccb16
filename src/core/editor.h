// Start-up, the review loop and shut-down of the editor.
#pragma once

int editor_startup();
void review_loop();
void editor_shutdown();
int read_review_key();
int upcase_key(int key);

// Paints every panel again from its window's contents (after a terminal resize).
void editor_repaint();

// A review command: returns 1 to end the loop, 0 to go on.
using ReviewCommand = int (*)();
