// The song source compiler: reads a song written as text (tempo, gear, parts as note lines, the
// arrangement on tracks, loop points, knob automation; the format is in README.md) and builds it
// in the synthesizer's song tables, ready for the song writer.
#pragma once
#include <cstdint>
#include <string>

// What a compiled song turned out as, for the summary line and for tests.
struct SongSummary {
  double bpm = 0.0;            // the tempo actually played
  int32_t tempoDivisor = 0;    // T
  int32_t beatUnits = 0;       // time units per beat
  int32_t barUnits = 0;
  double lengthSeconds = 0.0;  // from the start to the loop point (or the end)
  double loopSeconds = 0.0;    // length of the looped stretch (0 without a loop)
  int32_t stacks = 0, parts = 0, sparts = 0, knobrecs = 0;
};

// Compiles the source text into the synthesizer's tables (the caller starts from a fresh synth
// and saves with SaveSong). `name` is used in messages ("name:line: ..."). On failure returns
// false with the first error in *error; the tables are then partly filled and must be cleared.
bool CompileSong(const std::string& text, const std::string& name, SongSummary* summary,
                 std::string* error);
