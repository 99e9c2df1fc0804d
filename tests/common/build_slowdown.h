#pragma once

// How many times longer CPU-bound work takes in this build: the sanitizers
// make laying out a 200 KB answer several times slower. Waits on such work
// scale by it; waits on a peer do not.
constexpr int kBuildSlowdown = DOVRELAI_BUILD_SLOWDOWN;
