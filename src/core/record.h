// The record view, the status fields and the message line.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

int open_main_file();
void close_main_file();
void show_record(std::int64_t record, int mode);
int read_record();
void draw_record(int mode);
void update_status();
void draw_headers(int mode);
void write_record();
void show_message(const std::string &text);
void clear_message();
int message_is_shown();

// Value texts of the "Open:" and "Copy file:" fields, owned here and filled by their commands.
void set_open_field(const std::string &path);
void set_copy_field(const std::string &path);

// Shows a record number in the "@Record:" field while a scan passes it.
void show_scan_record(std::int64_t record);

// The length of an open file, without disturbing its position.
std::int64_t file_length(std::FILE *f);

// Reads up to size bytes at the stream's position into buffer; returns how many arrived.
int read_record_bytes(std::FILE *f, unsigned char *buffer, int size);

// Whether byte offset f is highlighted in the given mode.
bool is_highlighted(int mode, std::int64_t f);
