// Recorded sounds for the sample instruments (swave drum kits, vsampler), made from recipes so
// that every song is built from our own sources. Each recipe takes a few named settings; every
// sample is normalised to a peak of 1 (the instrument's volume sets its level).
#pragma once
#include <cstdint>
#include <vector>

struct SampleSetting {
  const char* name;
  double value;
};

// Makes the sample of a recipe ("kick", "snare", "hat", "openhat", "clap", "tom", "crash",
// "pluck", "bell", "mallet"). `root` is the frequency in Hz of the note the pitched recipes are
// tuned to (pluck, bell, mallet). Settings not given keep the recipe's default. Returns false
// with a message in *error for an unknown recipe or setting.
bool MakeSample(const char* recipe, const SampleSetting* settings, int32_t count, double root,
                std::vector<float>* out, const char** error);
