// A screen for unit tests: records what the commands show and answers their questions from a
// script, so that a command runs without a terminal.
#pragma once

#include "screen/screen.h"

#include <deque>
#include <string>
#include <vector>

struct FakeScreen final : Screen {
    std::vector<std::string> messages; // every message shown, in order
    std::vector<std::string> prompts;  // every question asked, in order
    std::string status[SF_COUNT];      // the status fields as last drawn
    std::vector<RecordImage> records;  // every record drawn (its bytes are not kept)
    std::deque<std::string> lines;     // answers of ask_line; empty when none is left
    std::deque<int> keys;              // answers of ask_key, edit_key and wait_key; Esc after
    bool shown = false;                // a message stands on the message line

    FakeScreen() { screen_use(this); }
    ~FakeScreen() override { screen_use(nullptr); }
    FakeScreen(const FakeScreen &) = delete;
    FakeScreen &operator=(const FakeScreen &) = delete;

    int start(bool, bool, std::string *) override { return 0; }
    void end() override {}
    void repaint() override {}
    void flush() override {}
    void draw_record_image(const RecordImage &r) override { records.push_back(r); }
    void show_headers(HeaderMode) override {}
    void set_status(StatusField field, const std::string &text) override { pending[field] = text; }
    void draw_status() override {
        for (int i = 0; i < SF_COUNT; ++i)
            status[i] = pending[i];
    }
    void show_message(const std::string &text) override {
        messages.push_back(text);
        shown = true;
    }
    void clear_message() override { shown = false; }
    bool message_shown() override { return shown; }
    int ask_line(const std::string &prompt, std::string &answer, int) override {
        prompts.push_back(prompt);
        answer = next(lines, std::string());
        shown = false;
        return TK_ENTER;
    }
    int ask_key(const std::string &prompt) override {
        prompts.push_back(prompt);
        shown = false;
        return next(keys, int(TK_ESC));
    }
    int edit_key(bool) override { return next(keys, int(TK_ESC)); }
    int wait_key() override { return next(keys, int(TK_ESC)); }
    bool key_waiting() override { return false; }
    bool input_gone() override { return keys.empty(); }
    int popup(const char *, const char *, const std::vector<HelpRow> &, HelpLayout) override {
        return 0;
    }
    void show_edit_cells(const std::vector<EditCell> &, bool) override {}

  private:
    std::string pending[SF_COUNT]; // field texts set since the last draw

    template <typename T> static T next(std::deque<T> &script, T otherwise) {
        if (script.empty()) return otherwise;
        T v = script.front();
        script.pop_front();
        return v;
    }
};
