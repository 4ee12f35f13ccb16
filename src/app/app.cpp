// Start-up and shut-down of the editor's screen.
#include "app/app.h"

#include "app/banner.h"
#include "config/config.h"
#include "core/copyfile.h"
#include "core/mainfile.h"
#include "core/message.h"
#include "core/state.h"
#include "core/text.h"
#include "screen/panels.h"
#include "screen/screen.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int editor_startup(bool envTerm, bool mono) {
    // Must precede screen().start, because curses picks its terminal description from TERM; the
    // final 1 replaces a value already set.
    if (!envTerm) setenv("TERM", "bios-pc", 1);
    ColourScheme scheme;
    const int configured = config_load(scheme);
    // The scheme is applied even when config_load reports errors, and start-up goes on after the
    // key press.
    panels_apply_colours(scheme);
    if (configured == -1) {
        std::fputs("Configuration file errors, press any key to continue\n", stderr);
        screen_console_key();
    }
    std::string why;
    if (screen().start(envTerm, mono, &why) != 0) {
        std::fprintf(stderr, "%s\a\n%s\n", CANNOT_OPEN_WINDOWS, why.c_str());
        return -1;
    }
    set_status_text(strprintf("%s/%u", PRODUCT_TITLE, REVISION));
    return 0;
}

void editor_shutdown() {
    // The wait comes first, while the screen is still up to show the message; curses ends last.
    if (message_is_shown()) screen().wait_key();
    main_file_close();
    copy_file_close();
    screen().end();
}
