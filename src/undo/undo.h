// G and Y: taking back the main file's last change, and making again the one taken back last.
#pragma once

void undo_change(); // G
void redo_change(); // Y
