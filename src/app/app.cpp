// Start-up and shut-down of the editor's screen, and repainting it after a terminal resize.
#include "app/app.h"

#include "app/banner.h"
#include "config/config.h"
#include "core/copyfile.h"
#include "core/mainfile.h"
#include "core/message.h"
#include "core/state.h"
#include "core/text.h"
#include "core/view.h"
#include "screen/panels.h"
#include "term/term.h"

#include <cstdio>
#include <cstdlib>
#include <string>

void editor_repaint() {
    // The standard screen is cleared and refreshed first, so that it has no changes of its own
    // left that a later key read on it would paint over the panels.
    term_clear_screen();
    for (int i = 0; panelTable[i].lines != 0; ++i) {
        if (panelTable[i].window) {
            term_touch(panelTable[i].window);
            term_refresh(panelTable[i].window);
        }
    }
    view_repaint();
}

int editor_startup() {
    EditorState &ed = editor();
    if (!ed.envTermOption) setenv("TERM", "bios-pc", 1);
    if (config_load() == -1) {
        std::fputs("Configuration file errors, press any key to continue\n", stderr);
        console_read_char();
    }
    std::string why;
    if (term_start(ed.envTermOption ? nullptr : TERM_FIXED_TYPE, &why) != 0) {
        std::fprintf(stderr, "Cannot open window(s)\a\n%s\n", why.c_str());
        return -1;
    }
    colour_mode(CM_AUTO);
    const char *noColour = std::getenv("NO_COLOR");
    if (ed.monoOption || (noColour != nullptr && *noColour != '\0')) colour_mode(CM_MONO);
    term_input_modes();
    term_clear_screen();
    panels_fit_lines(term_lines());
    if (panels_create() != 0 || view_open() != 0) {
        // The screen is ended before anything is written, so the terminal is never left raw.
        int lines = term_lines(), cols = term_cols();
        view_close();
        panels_delete();
        term_end();
        std::fprintf(
            stderr, "Cannot open window(s)\a\nThe screen must be at least 80 x 24; it is %d x %d\n",
            cols, lines);
        return -1;
    }

    term_set_resize_handler(editor_repaint);
    set_status_text(strprintf("%s/%u", PRODUCT_TITLE, REVISION));
    term_keypad(panelTable[PANEL_PRO].window, true);
    term_keypad(panelTable[PANEL_HEX].window, true);
    term_keypad(panelTable[PANEL_ASC].window, true);
    panel_set_attr(PANEL_PRO, PA_REVERSE);
    term_move(panelTable[PANEL_PRO].window, 0, 0);
    term_clrtoeol(panelTable[PANEL_PRO].window);
    draw_headers(HEAD_PLAIN);
    panels_refresh();
    return 0;
}

void editor_shutdown() {
    if (message_is_shown()) term_getkey_screen();
    view_close();
    panels_delete();
    main_file_close();
    copy_file_close();
    term_clear_screen();
    term_end();
}
