#pragma once

namespace tollin {

// The centred column in which every transcript row lays out its content, from the row's width.
struct TranscriptColumn {
    double width = 0; // W - 80, at least 120 and at most 760
    double left = 0;  // floor((W - width) / 2), at least 40

    static TranscriptColumn of(double rowWidth);

    // The widest the person's text is laid out in a row of this width (the bubble adds 28).
    static double userTextLimit(double rowWidth);
};

// A width as a cache key: the nearest whole pixel, halves away from zero.
int roundedWidth(double width);

} // namespace tollin
