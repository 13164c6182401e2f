// Relay delay of boat states between bots of one process: when a bot sends a state it notes the
// time under (its id, the state's tick); when another bot receives that state relayed by the
// server it looks the time up and adds the delay to a histogram of 50 us buckets.
#pragma once
#include <cstdint>

void LatencyNoteSent(int id, int32_t tick, uint64_t micros);
void LatencyNoteReceived(int id, int32_t tick, uint64_t micros);
int LatencySamples();
// The delay below which the fraction p (0..1) of samples lie, in ms; 0 without samples.
double LatencyPercentileMs(double p);
void LatencyReset();
