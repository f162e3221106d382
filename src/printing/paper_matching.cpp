/*
 * Scores each paper by how far its two sides are from the label's, keeps the closest and accepts
 * it only if it passes Target::fits. Narrow labels are searched in up to two passes, untouched
 * papers first and turned ones second; wider labels take a single pass that turns each paper to
 * the label's orientation. Both ways share the same distance, tolerance and fit rules, and keep no
 * state between calls.
 */
#include "paper_matching.h"

#include <cmath>

namespace {

struct Candidate {
    int index;
    double width; // in the orientation compared
    double height;
    bool turned;
    double distance;
};

// Distance adds up the differences of both sides: paper of 298 x 420 against a label of 288 x 432
// gives 10 + 12 = 22.
struct Target {
    double width;
    double height;
    double tolerance;

    bool landscape() const { return width > height; }
    double distance(double w, double h) const { return std::abs(w - width) + std::abs(h - height); }
    // Within a quarter of the label's size in both directions.
    bool fits(const Candidate& c) const
    {
        // Written as negations so that NaN is refused along with zero and negative sizes, before
        // the divisions below.
        if (!(width > 0) || !(height > 0))
            return false;
        const double rw = c.width / width;
        const double rh = c.height / height;
        return rw >= 0.75 && rw <= 1.25 && rh >= 0.75 && rh <= 1.25;
    }
};

bool isCandidate(const PaperMatching::Option& option)
{
    return option.width > 1 && option.height > 1;
}

// Later candidates replace the best only when clearly closer, so among
// papers of (nearly) the same size the first listed stays.
template <typename Accept, typename Orient>
std::optional<Candidate> scan(const QList<PaperMatching::Option>& options, const Target& target, Accept accept,
                              Orient orient)
{
    std::optional<Candidate> best;
    for (const auto& option : options) {
        if (!isCandidate(option) || !accept(option))
            continue;
        const Candidate candidate = orient(option);
        // With a tolerance of 0.72, a paper at distance 21.5 does not displace one at 22, but one
        // at 21 does.
        if (!best || candidate.distance < best->distance - target.tolerance)
            best = candidate;
    }
    return best;
}

PaperMatching::Choice choiceOf(const Candidate& c)
{
    return {c.index, c.turned, c.width, c.height};
}

} // namespace

std::optional<PaperMatching::Choice> PaperMatching::nearest(const QList<Option>& options, double targetWidth,
                                                            double targetHeight, double unitsPerInch)
{
    const Target target{targetWidth, targetHeight, 0.01 * unitsPerInch};
    const double narrowLimit = 4.5 * unitsPerInch;

    // Only the width decides: at 72 units to the inch the limit is 324, so labels of 288 x 432 and
    // 288 x 144 are both narrow.
    if (targetWidth <= narrowLimit) {
        const auto asListed = [&](const Option& o) {
            return Candidate{o.index, o.width, o.height, false, target.distance(o.width, o.height)};
        };
        const auto sameOrientation = [&](const Option& o) {
            // Square paper has no orientation of its own, so it is let through for either kind of
            // label.
            return o.width == o.height || (o.width > o.height) == target.landscape();
        };
        if (const auto best = scan(options, target, sameOrientation, asListed); best && target.fits(*best))
            return choiceOf(*best);
        // Reached only when no listed orientation was accepted. For a 288 x 144 label, paper
        // listed as 144 x 288 is now compared as 288 x 144, at distance 0.
        if (target.landscape()) {
            const auto turned = [&](const Option& o) {
                return Candidate{o.index, o.height, o.width, true, target.distance(o.height, o.width)};
            };
            const auto portrait = [](const Option& o) { return o.width < o.height; };
            if (const auto best = scan(options, target, portrait, turned); best && target.fits(*best))
                return choiceOf(*best);
        }
        return std::nullopt;
    }

    // Wide labels: one pass, each paper in the label's orientation; between
    // two equally close papers the one listed in portrait wins.
    std::optional<Candidate> best;
    for (const auto& option : options) {
        if (!isCandidate(option))
            continue;
        const bool square = option.width == option.height;
        const bool turned = !square && (option.width > option.height) != target.landscape();
        const double w = turned ? option.height : option.width;
        const double h = turned ? option.width : option.height;
        const Candidate candidate{option.index, w, h, turned, target.distance(w, h)};
        if (!best || candidate.distance < best->distance - target.tolerance)
            best = candidate;
        else if (std::abs(candidate.distance - best->distance) <= target.tolerance &&
                 candidate.turned != best->turned && candidate.turned == target.landscape())
            best = candidate;
    }
    if (best && target.fits(*best))
        return choiceOf(*best);
    return std::nullopt;
}
