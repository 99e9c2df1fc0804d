#pragma once

#include <QElapsedTimer>

#include <algorithm>
#include <limits>

// How many times longer a step takes on a text `factor` times as long: the
// best of a few runs at each size, so that a busy machine slows both sizes
// alike. A linear step grows about by the factor, a quadratic one by its
// square; tests hold the growth below twice the factor.
template <typename MakeInput, typename Step>
double growthOf(MakeInput makeInput, Step step, int size, int factor = 4, int runs = 3)
{
    const auto best = [&](int n) {
        const auto input = makeInput(n);
        qint64 fastest = std::numeric_limits<qint64>::max();
        for (int r = 0; r < runs; ++r) {
            QElapsedTimer timer;
            timer.start();
            step(input);
            fastest = std::min(fastest, std::max<qint64>(timer.nsecsElapsed(), 1));
        }
        return double(fastest);
    };
    const double small = best(size);
    return best(size * factor) / small;
}
