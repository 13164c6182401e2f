// The power-up: it appears at one of three places 900 ticks into each 1800-tick cycle and heals
// the first damaged boat that reaches it by 3 (up to full health).
#pragma once

constexpr int kPowerUpAppear = 900;
constexpr int kPowerUpCycle = 1800;
constexpr int kPowerUpHeal = 3;

// World step 3: advances the cycle, announces the power-up when it appears.
void StepPowerUp();

// Player step 7: boat i takes the power-up when it is present, the boat is damaged and within 12
// units of it (measured plainly, without the wrap).
void PowerUpPickup(int i);
