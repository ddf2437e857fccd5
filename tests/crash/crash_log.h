// The record of a run's changes as the recorder writes it to a file and the
// checker reads it back: one event after another, each field in a fixed
// order and width, lengths before texts.
#ifndef ICONTOOLS_TESTS_CRASH_CRASH_LOG_H_
#define ICONTOOLS_TESTS_CRASH_CRASH_LOG_H_

#include <cstdio>
#include <string>
#include <vector>

#include "tests/crash/crash_states.h"

// Appends event to the file out; returns false when the write failed.
bool write_event(std::FILE* out, const Event& event);

// Reads every event of the file at path into events; returns false when it
// cannot be read, or ends inside an event.
bool read_events(const std::string& path, std::vector<Event>* events);

#endif  // ICONTOOLS_TESTS_CRASH_CRASH_LOG_H_
