// The song sequencer: the song clock, starting parts when their sparts come due, part clocks with
// loops and repeats, the active part list, knob playback from knobrecs and the splice of armed
// knobrecs at a stop. SongAdvance and AdvanceParts run on the audio thread once per sub-block;
// RestartSong, StopSong and SetMusicVolume run on the game thread under the music guard.
// Sums of file values are computed in 64 bits and clamped, so hostile songs cannot overflow.
#include <cstring>
#include <new>

#include "platform/log.h"
#include "synth/song.h"
#include "synth/synth.h"

namespace {

// Clamps a 64-bit sum into int32.
int32_t Sat(int64_t v) {
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

bool TrackMuted(const Song& song, int32_t track) {
  // Tracks run from 1 to kTrackCount, and mute is indexed by the track number itself.
  if (track <= 0 || track > kTrackCount) return true;  // track 0 counts as muted
  return song.mute[track];
}

// Compares the exact bit pattern, so only that one float value marks a rest; a NaN never does.
bool IsRest(float v) {
  uint32_t bits;
  memcpy(&bits, &v, 4);
  return bits == 0xBF800000u;
}

void ResetPart(Part& part, int32_t repeatCount) {
  part.loopsDone = 0;
  part.next = 0;
  part.playing = true;
  // Example: repeatCount 3 leaves 2 loops, three passes in all. A repeatCount of 0 or 1 leaves no
  // loops, so the part plays once.
  part.loopsRemaining = Sat(static_cast<int64_t>(repeatCount) - 1);
}

// Time of the part's last trigger plus its length; the tail a spart needs beyond its passes.
int64_t PartTail(const Part& part) {
  // Every part gets a tail of at least 35200, even an empty one.
  if (part.triggerCount <= 0) return 35200;
  const Trigger& last = part.triggers[part.triggerCount - 1];
  int64_t t = static_cast<int64_t>(last.time) + last.length;
  return t > 35200 ? t : 35200;
}

// Skips, without delivering them, whole passes of a part that all lie before `time`: a pass of a
// long repeat can be as short as one time unit, so flushing trigger by trigger could take billions
// of steps. Only called at the start of a pass; a short flush (up to 1024 triggers) is left to the
// trigger-by-trigger loop, which logs each one.
void SkipPassesBefore(Part& part, int64_t time) {
  if (!part.playing || part.next != 0 || part.loopsRemaining <= 0 || part.loopLength <= 0) return;
  // The triggers of a non-last pass: index 0 up to the first whose successor lies beyond L.
  int64_t latest = part.triggers[0].time;
  int64_t perPass = 1;
  // A pass holds trigger 0 plus the following triggers timed up to L, matching where NextTrigger
  // wraps. Example: triggers 0, 10, 20, 30 with L = 32 give perPass 4 and latest 30.
  for (int32_t i = 1; i < part.triggerCount && part.triggers[i].time <= part.loopLength; ++i, ++perPass)
    if (part.triggers[i].time > latest) latest = part.triggers[i].time;
  // Pass k is flushed whole when its latest trigger, at k * L + latest, is due by `time`.
  int64_t L = part.loopLength;
  // Example with L = 32 and latest 30: a time of 100000 gives lastWhole 3124, so passes 0..3124
  // are whole. The count is then capped at loopsRemaining.
  int64_t lastWhole = (time - latest) >= 0 ? (time - latest) / L : -1;
  int64_t passes = lastWhole - part.loopsDone + 1;
  if (passes > part.loopsRemaining) passes = part.loopsRemaining;
  if (passes <= 0 || passes * perPass <= 1024) return;
  part.loopsDone = Sat(part.loopsDone + passes);
  part.loopsRemaining = Sat(part.loopsRemaining - passes);
  Log("PlayPrep: skipped %lld whole passes", static_cast<long long>(passes));
}

}  // namespace

const Trigger* NextTrigger(Part& part, int32_t time) {
  if (!part.playing || part.next >= part.triggerCount || part.triggerCount <= 0 || part.next < 0)
    return nullptr;
  int64_t L = part.loopLength;
  // A trigger is due once time reaches loopsDone * L + its time. Example: L = 32, two loops done
  // and trigger time 10 make it due at 74.
  if (static_cast<int64_t>(time) < static_cast<int64_t>(part.loopsDone) * L + part.triggers[part.next].time)
    return nullptr;
  const Trigger* t = &part.triggers[part.next];
  part.next++;
  if (part.loopsRemaining > 0 && L > 0) {
    // Looping wraps at the first trigger beyond L. The last pass instead plays on to the end, so
    // triggers beyond L sound only then.
    if (part.next == part.triggerCount || part.triggers[part.next].time > L) {
      part.loopsRemaining--;
      part.loopsDone = Sat(static_cast<int64_t>(part.loopsDone) + 1);
      part.next = 0;
    }
  } else if (part.next == part.triggerCount) {
    part.playing = false;
  }
  return t;
}

// Shifts later entries down, which keeps the list in order.
void RemoveActivePart(MusicPlayer& player, Part* part) {
  for (int32_t i = 0; i < player.activeCount; ++i) {
    if (player.active[i].part != part) continue;
    for (int32_t k = i + 1; k < player.activeCount; ++k) player.active[k - 1] = player.active[k];
    player.activeCount--;
    return;
  }
}

bool AddActivePart(MusicPlayer& player, Part* part) {
  // Removing first keeps each part in the list at most once and restarts its entry.
  RemoveActivePart(player, part);
  if (player.activeCount >= kMaxActiveParts) {
    Log("song: active part list full - part %i not played", part ? part->id : -1);
    return false;
  }
  ActivePart& e = player.active[player.activeCount];
  e.part = part;
  e.start = static_cast<int32_t>(player.sampleCounter.load(std::memory_order_relaxed));
  e.done = false;
  player.activeCount++;
  return true;
}

void AdvanceParts(MusicPlayer& player, int32_t d) {
  for (int32_t i = 0; i < player.activeCount; ++i) {
    ActivePart& e = player.active[i];
    Part* part = e.part;
    if (!part) {
      e.done = true;
      continue;
    }
    part->playtime = Sat(static_cast<int64_t>(part->playtime) + d);
    // Every trigger due within the advanced playtime is delivered in this sub-block. Without an
    // instrument, triggers are consumed silently.
    while (const Trigger* t = NextTrigger(*part, part->playtime)) {
      Instrument* inst = part->gearstack ? part->gearstack->instrument : nullptr;
      if (inst) inst->PlayNote(t->note, t->velocity, t->length, t->slideNote, t->slideLength);
      if (!part->playing) e.done = true;
    }
    if (!part->playing) e.done = true;  // stopped by StopSong
  }
  // Compacts the finished entries out while keeping the order.
  int32_t kept = 0;
  for (int32_t i = 0; i < player.activeCount; ++i)
    if (!player.active[i].done) player.active[kept++] = player.active[i];
  player.activeCount = kept;
}

// Starts every spart due by now - 20 in mid-flight: playtime is now - start. Unlike SongAdvance,
// it scans past sparts that are not yet due. A spart on a muted track is marked started but never
// played.
void PlayPrep(Song& song, MusicPlayer& player) {
  int64_t now20 = static_cast<int64_t>(song.now) - 20;
  for (int32_t i = song.nextSpart < 0 ? 0 : song.nextSpart; i < song.spartCount; ++i) {
    Spart& sp = song.sparts[i];
    if (sp.track > kTrackCount) continue;
    if (!sp.part) {
      Log("ERROR: parts[%i].part==NULL", i);
      continue;
    }
    if (sp.started || sp.start > now20) continue;
    song.nextSpart = i + 1;
    sp.started = true;
    Log("PlayPrep: encountered part %i", i);
    Part& part = *sp.part;
    int64_t reps = sp.repeatCount;
    // Example: start 1000, 2 repeats, L 500 and a tail of 35200 give an end of 37200.
    int64_t end = static_cast<int64_t>(sp.start) + reps * part.loopLength + PartTail(part);
    if (end <= now20) {
      Log("PlayPrep: skipped part %i", i);
      continue;
    }
    if (TrackMuted(song, sp.track)) continue;
    ResetPart(part, sp.repeatCount);
    part.playtime = Sat(static_cast<int64_t>(song.now) - sp.start);
    Log("PlayPrep: moving into part %i (part.playtime=%i)", i, part.playtime);
    // Triggers due strictly before playtime are dropped. One exactly at playtime is left for
    // AdvanceParts.
    int64_t before = static_cast<int64_t>(part.playtime) - 1;
    for (;;) {
      // Whole passes are skipped only at a pass start, after which a single trigger is flushed.
      // The loop alternates the two until nothing is due.
      SkipPassesBefore(part, before);
      if (!NextTrigger(part, Sat(before))) break;
      Log("PlayPrep: flushed one trigger");
    }
    AddActivePart(player, &part);
  }
  song.prepared = true;
}

void KnobPlayback(Song& song) {
  if (!song.playing) return;
  // The position only moves forward. It runs past the last entry timed at or before now, then
  // steps back one. Example: times 0, 100, 200 and now 150 give entry 1. Past the end of the
  // record, and for rest entries, restValue is written.
  for (int32_t j = 0; j < song.knobrecCount; ++j) {
    Knobrec& r = song.knobrecs[j];
    if (!r.target || !r.times || !r.values) continue;
    if (r.position < 0) r.position = 0;
    while (r.position < r.count) {
      if (r.times[r.position] > song.now) {
        if (r.position > 0) r.position--;
        break;
      }
      r.position++;
      if (r.position == r.count) Log("knobrec: knob %i end of record @ time=%i", j, song.now);
    }
    if (r.position < r.count) {
      float v = r.values[r.position];
      *r.target = IsRest(v) ? r.restValue : v;
    } else {
      *r.target = r.restValue;
    }
  }
}

void SongAdvance(Song& song, int32_t d, MusicPlayer& player) {
  // The loop end is tested against the time after this step. The restart leaves prepared false, so
  // PlayPrep runs right below.
  if (song.playing && static_cast<int64_t>(song.now) + d >= song.loopEnd) {
    StopSong(song);
    if (song.loopEnabled) {
      Log("song: looped - error=%i, deltatime=%i", Sat(static_cast<int64_t>(song.now) + d - song.loopEnd), d);
      PlayFrom(song, song.loopStart);
    }
  }
  if (!song.prepared) PlayPrep(song, player);
  if (!song.playing) return;
  int64_t now20 = static_cast<int64_t>(song.now) - 20;
  for (int32_t i = song.nextSpart < 0 ? 0 : song.nextSpart; i < song.spartCount; ++i) {
    Spart& sp = song.sparts[i];
    if (sp.track > kTrackCount) continue;
    if (!sp.part) {
      // Reported once, when it comes due (not on every sub-block while it waits).
      if (sp.start > now20) break;
      Log("ERROR: parts[%i].part==NULL", i);
      song.nextSpart = i + 1;
      continue;
    }
    // Stops at the first spart not yet due, so this relies on the sparts being sorted by start.
    if (sp.started || sp.start > now20) break;
    song.nextSpart = i + 1;
    if (TrackMuted(song, sp.track)) continue;
    sp.started = true;
    ResetPart(*sp.part, sp.repeatCount);
    sp.part->playtime = Sat(static_cast<int64_t>(sp.start) - song.now);
    AddActivePart(player, sp.part);
  }
  // Time advances after the due parts start, and knobs then play at the new time.
  song.now = Sat(static_cast<int64_t>(song.now) + d);
  KnobPlayback(song);
}

// Merges the take recorded since PlayFrom (entries n..p) into the old record, replacing old
// entries in [first, tNow). It then appends a stop entry holding the old value at tNow.
void SpliceKnobrec(Song& song, int32_t j) {
  Knobrec& r = song.knobrecs[j];
  Log("song: splicing knobrec %i", j);
  int32_t n = r.count;
  int32_t p = r.position;
  int32_t tNow = song.now;
  float x = -1.0f;
  for (int32_t k = 0; k < n; ++k) {
    if (r.times[k] > tNow) {
      x = r.values[k > 0 ? k - 1 : 0];
      break;
    }
  }
  p = p + 1;
  r.times[p] = tNow;
  r.values[p] = x;
  // Example: old times 0, 50, 100, 150, 200, a take starting at 60 and a stop at 120 remove 100
  // and insert 60 and 120. The result is 0, 50, 60, 120, 150, 200 with count 6.
  int32_t numnew = p - n + 1;
  int32_t first = r.times[n];
  int32_t splicepos = n, numremoved = 0;
  for (int32_t k = 0; k < n; ++k) {
    if (r.times[k] >= first) {
      if (numremoved == 0) splicepos = k;
      numremoved++;
    }
    if (r.times[k] >= tNow) {
      if (numremoved > 0) numremoved--;
      break;
    }
  }
  int32_t offset = numnew - numremoved;
  Log("song: numold=%i numnew=%i numremoved=%i offset=%i splicepos=%i -> expected postsplice numentries=%i", n,
      numnew, numremoved, offset, splicepos, n + offset);
  if (offset > 0) {
    Log("song: gained some");
    int64_t need = static_cast<int64_t>(n) + numnew;
    // The scratch arrays grow in steps of 16384 and are kept for later splices. If allocation
    // fails, the record keeps its old count.
    if (need > song.spliceCapacity) {
      int64_t cap = song.spliceCapacity > 0 ? song.spliceCapacity : 0;
      if (cap == 0) cap = 16384;
      while (cap < need) cap += 16384;
      int32_t* t = new (std::nothrow) int32_t[cap];
      float* v = new (std::nothrow) float[cap];
      if (!t || !v) {
        delete[] t;
        delete[] v;
        Log("song: no memory to splice knobrec %i", j);
        return;
      }
      delete[] song.spliceTimes;
      delete[] song.spliceValues;
      song.spliceTimes = t;
      song.spliceValues = v;
      song.spliceCapacity = static_cast<int32_t>(cap);
    }
    int32_t o = 0;
    for (int32_t k = 0; k < splicepos; ++k, ++o) {
      song.spliceTimes[o] = r.times[k];
      song.spliceValues[o] = r.values[k];
    }
    for (int32_t k = n; k <= p; ++k, ++o) {
      song.spliceTimes[o] = r.times[k];
      song.spliceValues[o] = r.values[k];
    }
    for (int32_t k = splicepos + numremoved; k < n; ++k, ++o) {
      song.spliceTimes[o] = r.times[k];
      song.spliceValues[o] = r.values[k];
    }
    memcpy(r.times, song.spliceTimes, sizeof(int32_t) * o);
    memcpy(r.values, song.spliceValues, sizeof(float) * o);
    r.count = n + offset;
  } else {
    Log("song: lost some");
    // With no gain, the merge happens in place: new entries are copied down from splicepos, and
    // the old entries that follow are shifted left by -offset.
    int32_t end = n + offset;
    if (splicepos >= end) {
      r.count = splicepos;
    } else {
      int32_t nextNew = n;
      r.count = end;
      for (int32_t g = splicepos; g < end; ++g) {
        if (nextNew <= p) {
          r.times[g] = r.times[nextNew];
          r.values[g] = r.values[nextNew];
          nextNew++;
        } else if (offset == 0) {
          r.count = n;
          break;
        } else {
          r.times[g] = r.times[g - offset];
          r.values[g] = r.values[g - offset];
        }
      }
    }
  }
  Log("song: postsplice numentries=%i", r.count);
}

void StopSong(Song& song) {
  Log("song: ---- stop");
  for (int32_t i = 0; i < song.spartCount; ++i) {
    Part* part = song.sparts[i].part;
    if (!part) continue;
    part->next = 0;
    part->playing = false;
    Instrument* inst = part->gearstack ? part->gearstack->instrument : nullptr;
    if (!inst) continue;
    // The voice count is capped at kMaxVoices. note is set to -1 before each NoteOff.
    int32_t count = inst->voiceCount > kMaxVoices ? kMaxVoices : inst->voiceCount;
    for (int32_t v = 0; v < count; ++v) {
      Voice* voice = inst->voices[v];
      if (voice && voice->note != -1) {
        voice->note = -1;
        voice->NoteOff();
      }
    }
  }
  song.playing = false;
  for (int32_t j = 0; j < song.knobrecCount; ++j) {
    Knobrec& r = song.knobrecs[j];
    if (!r.armed) continue;
    // Only a knobrec that PlayFrom prepared (its start entry in place, room for the stop entry)
    // can be spliced; an armed knobrec that never played stays armed.
    if (!r.times || !r.values || r.position != r.count || r.position < 1 || r.position + 1 >= r.capacity)
      continue;
    SpliceKnobrec(song, j);
    r.armed = false;
  }
}

// prepared = false makes the next SongAdvance run PlayPrep. An armed knobrec gets room for two
// more entries, with capacity grown by 4096 and the old entries copied; if that allocation fails,
// it is disarmed.
void PlayFrom(Song& song, int32_t time) {
  Log("song: ---- playing from %i", time);
  song.now = time;
  song.nextSpart = 0;
  for (int32_t i = 0; i < song.spartCount; ++i) song.sparts[i].started = false;
  song.playing = true;
  song.prepared = false;
  for (int32_t j = 0; j < song.knobrecCount; ++j) {
    Knobrec& r = song.knobrecs[j];
    if (!r.target) continue;
    if (!r.armed) {
      r.position = 0;
      continue;
    }
    if (!r.times || !r.values) continue;
    int32_t pos = r.position > r.count ? r.position : r.count;
    if (pos + 2 >= r.capacity) {
      int64_t cap = static_cast<int64_t>(r.capacity) + 4096;
      while (pos + 2 >= cap) cap += 4096;
      int32_t* t = cap <= INT32_MAX ? new (std::nothrow) int32_t[cap] : nullptr;
      float* v = cap <= INT32_MAX ? new (std::nothrow) float[cap] : nullptr;
      if (!t || !v) {
        delete[] t;
        delete[] v;
        r.armed = false;
        continue;
      }
      memcpy(t, r.times, sizeof(int32_t) * r.count);
      memcpy(v, r.values, sizeof(float) * r.count);
      delete[] r.times;
      delete[] r.values;
      r.times = t;
      r.values = v;
      r.capacity = static_cast<int32_t>(cap);
    }
    // An empty record gets a start entry at time 0, with the same value SpliceKnobrec uses when no
    // old entry follows.
    if (r.count == 0) {
      r.times[0] = 0;
      r.values[0] = -1.0f;
      r.count = 1;
    }
    // The new take begins at count, holding the target's current value at the play time.
    r.position = r.count;
    r.times[r.position] = song.now;
    r.values[r.position] = *r.target;
  }
}

void RestartSong(int32_t fadeMs) {
  Synth& s = TheSynth();
  LockMusic();
  MusicPlayer& player = s.player;
  // A nonzero fade drops the volume to 0 and derives the step magnitude from the target and the
  // fade length.
  if (fadeMs != 0) {
    player.musicVolume = 0.0f;
    player.fadeStep = player.musicTarget * 0.0029069767f / (static_cast<float>(fadeMs) * 0.001f);
    if (player.fadeStep < 0.0f) player.fadeStep = -player.fadeStep;  // a negative time fades in too
  }
  if (s.song.playing) StopSong(s.song);
  PlayFrom(s.song, s.song.startPosition);
  UnlockMusic();
}

void StopSong() {
  LockMusic();
  StopSong(TheSynth().song);
  UnlockMusic();
}

void SetMusicVolume(int32_t percent) {
  LockMusic();
  MusicPlayer& player = TheSynth().player;
  // Sets both the current and the target volume, so nothing fades. Example: 50 gives half of
  // musicBase.
  player.musicTarget = player.musicVolume = static_cast<float>(percent) * player.musicBase * 0.01f;
  UnlockMusic();
}
