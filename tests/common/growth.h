#pragma once

#include <QElapsedTimer>

#include <algorithm>
#include <limits>

// How many times longer a step takes on an input `factor` times as large:
// the best of a few runs at each size, the two sizes taken in turn so that a
// busy machine slows both alike. A linear step grows about by the factor, a
// quadratic one by its square; tests hold the growth below twice the factor.
template <typename MakeInput, typename Step>
double growthOf(MakeInput makeInput, Step step, int size, int factor = 4, int runs = 5)
{
    const auto small = makeInput(size);
    const auto large = makeInput(size * factor);
    const auto timed = [&](const auto &input) {
        QElapsedTimer timer;
        timer.start();
        step(input);
        return std::max<qint64>(timer.nsecsElapsed(), 1);
    };
    qint64 bestSmall = std::numeric_limits<qint64>::max();
    qint64 bestLarge = std::numeric_limits<qint64>::max();
    for (int r = 0; r < runs; ++r) {
        bestSmall = std::min(bestSmall, timed(small));
        bestLarge = std::min(bestLarge, timed(large));
    }
    return double(bestLarge) / double(bestSmall);
}
