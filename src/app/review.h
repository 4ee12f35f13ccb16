// Review mode: the key loop at the "tavek>" prompt and its table of commands.
#pragma once

// Opens the main file, shows record 0 and runs one command per key until the user quits or there
// is no main file.
void review_loop();
