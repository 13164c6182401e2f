// Match flow: a player reaching the score to win ends the match (every boat wrecked and sent to a
// new spawn point), play stands still for 600 ticks, then scores, shots and the power-up cycle are
// reset for the next match.
#pragma once

constexpr int kMatchOverTicks = 600;

// World step 2. True when the step ends here: the match-over countdown is running, or it has just
// run out and the match was reset.
bool StepMatchEnd();

// Player step 1: when player i has reached the score to win, announces the winner, wrecks every
// joined player's boat towards a new spawn point and starts the countdown. True when it did (the
// world step then ends).
bool CheckWinner(int i);

// The end of the countdown: every joined player's score 0 (announced with health 0), every shot
// slot free, the power-up cycle restarted.
void ResetMatch();
