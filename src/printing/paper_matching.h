#pragma once

#include <QList>

#include <optional>

// Picks the paper of a printer's list that fits a label best, turned by a
// quarter turn when that fits better. Pure; sizes in any unit with
// `unitsPerInch` of them to the inch (72 for points).
struct PaperMatching {
    // One paper of the printer's list, as listed.
    struct Option {
        int index = 0; // position in the printer's list
        double width = 0;
        double height = 0;
    };
    // The chosen paper and whether it is used turned (landscape); width and
    // height are its size as turned.
    struct Choice {
        int index = 0;
        bool landscape = false;
        double width = 0;
        double height = 0;
        bool operator==(const Choice&) const = default;
    };

    // None when no paper is within a quarter of the label's size in both
    // directions.
    static std::optional<Choice> nearest(const QList<Option>& options, double targetWidth, double targetHeight,
                                         double unitsPerInch);
};
