#include "snapshot/snapshot_job.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "dynamics/plain_engine.hpp"
#include "png_reader.hpp"
#include "reference_model.hpp"
#include "population/placement.hpp"
#include "streams/stream_key.hpp"

namespace pgg {
namespace {

using testing::ReadPng;
using testing::ScratchDir;

struct KnownSite {
    int row;
    int col;
    std::uint8_t strategy;
};

// Four agents at the corners and one off the diagonal, so that a flipped or
// transposed image puts a colour where white belongs. Listed in site order,
// so agent i is KnownSites()[i].
const std::vector<KnownSite>& KnownSites() {
    static const std::vector<KnownSite> sites = {
        {0, 0, 1}, {0, 599, 0}, {1, 2, 0}, {599, 0, 1}, {599, 599, 1},
    };
    return sites;
}

SiteImage KnownImage() {
    std::vector<std::int32_t> lattice(kSites, kEmpty);
    std::vector<std::uint8_t> strategies;
    for (const KnownSite& s : KnownSites()) {
        lattice[static_cast<std::size_t>(s.row * kSide + s.col)] = static_cast<std::int32_t>(strategies.size());
        strategies.push_back(s.strategy);
    }
    return RenderLattice(lattice, kSide, strategies);
}

Rgb ColourOf(std::uint8_t strategy) { return strategy != 0 ? kCooperatorColour : kDefectorColour; }

TEST(LatticePng, KnownSitesAtEveryScale) {
    for (int scale : {1, 2, 3}) {
        SCOPED_TRACE("scale " + std::to_string(scale));
        ScratchDir dir("png-known");
        const auto path = dir.path() / "known.png";
        std::ofstream(path) << "an older file that must be replaced whole";
        WritePng(path, KnownImage(), scale);
        EXPECT_EQ(dir.Files(), std::vector<std::string>{"known.png"});

        const auto png = ReadPng(path);
        ASSERT_EQ(png.width, kSide * scale);
        ASSERT_EQ(png.height, kSide * scale);
        std::size_t coloured = 0;
        for (const Rgb& p : png.pixels) coloured += !(p == kEmptyColour);
        EXPECT_EQ(coloured, KnownSites().size() * static_cast<std::size_t>(scale * scale));
        for (const KnownSite& s : KnownSites())
            for (int dr = 0; dr < scale; ++dr)
                for (int dc = 0; dc < scale; ++dc)
                    EXPECT_EQ(png.At(s.row * scale + dr, s.col * scale + dc), ColourOf(s.strategy))
                        << "site (" << s.row << "," << s.col << ") pixel +" << dr << ",+" << dc;
        // The transposed position of the off-diagonal agent stays empty.
        EXPECT_EQ(png.At(2 * scale, 1 * scale), kEmptyColour);
    }
}

TEST(LatticePng, FailedWritesLeaveNoFileBehind) {
    ScratchDir dir("png-fail");
    const SiteImage image = KnownImage();

    // The target is a directory: the rename fails after the data was written.
    const auto blocked = dir.path() / "blocked.png";
    std::filesystem::create_directory(blocked);
    EXPECT_THAT([&] { WritePng(blocked, image, 1); },
                ::testing::ThrowsMessage<std::runtime_error>(::testing::HasSubstr("blocked.png")));
    EXPECT_TRUE(std::filesystem::is_directory(blocked));

    // The parent is missing: nothing can be opened.
    EXPECT_THROW(WritePng(dir.path() / "missing" / "x.png", image, 1), std::runtime_error);

    for (int scale : {0, kMaxPngScale + 1})
        EXPECT_THROW(WritePng(dir.path() / "scale.png", image, scale), std::invalid_argument) << scale;
    EXPECT_EQ(dir.Files(), std::vector<std::string>{"blocked.png"});
}

// A write that fails inside libpng (here: the file size limit) takes the
// error path out of the encoder; checked in a child so the limit stays there.
TEST(LatticePng, ErrorInsideTheEncoderIsReportedAndCleanedUp) {
    ScratchDir dir("png-limit");
    SiteImage noisy{kSide, kSide, std::vector<Rgb>(kSites)};
    MersenneTwister mt;
    SeedRandom(mt, 3);
    for (Rgb& site : noisy.sites) site = Rgb{0, static_cast<std::uint8_t>(NextU32(mt)), 0};
    const auto path = dir.path() / "limited.png";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        int code = 3;
        try {
            WritePng(path, noisy, 1);
        } catch (const std::runtime_error& e) {
            code = std::string(e.what()).find("limited.png") != std::string::npos ? 0 : 4;
        }
        std::exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "3: no error reported, 4: message does not name the file";
    EXPECT_TRUE(dir.Files().empty());
}

TEST(LatticePng, RenderRefusesAgentsWithoutAStrategy) {
    std::vector<std::int32_t> lattice(kSites, kEmpty);
    lattice[10] = 3;
    const std::vector<std::uint8_t> strategies = {1, 0, 1};
    EXPECT_THROW(RenderLattice(lattice, kSide, strategies), std::invalid_argument);
    lattice[10] = -7;
    EXPECT_THROW(RenderLattice(lattice, kSide, strategies), std::invalid_argument);
    lattice[10] = 2;
    EXPECT_THROW(RenderLattice(std::span(lattice).first(100), kSide, strategies), std::invalid_argument);
    EXPECT_THROW(RenderLattice(lattice, 0, strategies), std::invalid_argument);
}

// Another side: one pixel a site, row by row.
TEST(LatticePng, RenderTakesTheSideItIsGiven) {
    std::vector<std::int32_t> lattice(100, kEmpty);
    lattice[9] = 0;   // row 0, last column
    lattice[90] = 1;  // last row, column 0
    const SiteImage image = RenderLattice(lattice, 10, std::vector<std::uint8_t>{1, 0});
    EXPECT_EQ(image.rows, 10);
    EXPECT_EQ(image.cols, 10);
    ASSERT_EQ(image.sites.size(), 100u);
    EXPECT_EQ(image.sites[9], kCooperatorColour);
    EXPECT_EQ(image.sites[90], kDefectorColour);
    EXPECT_EQ(std::count(image.sites.begin(), image.sites.end(), kEmptyColour), 98);
}

TEST(SnapshotFileName, SortsByStep) {
    EXPECT_EQ(SnapshotFileName(4, 8, 60, 42, 100), "snapshot_ni4_ln8_p60_seed42_step000100.png");
    EXPECT_EQ(SnapshotFileName(20, 0, 5, 4294967295u, 0), "snapshot_ni20_ln0_p5_seed4294967295_step000000.png");
    EXPECT_LT(SnapshotFileName(4, 4, 30, 1, 99), SnapshotFileName(4, 4, 30, 1, 100));
    // The independent stream and another side tell their files apart.
    EXPECT_EQ(SnapshotFileName(4, 8, 60, 42, 100, kSide, StreamMode::Independent), "snapshot_ni4_ln8_p60_independent_seed42_step000100.png");
    EXPECT_EQ(SnapshotFileName(4, 8, 60, 42, 100, 100, StreamMode::Independent),
              "snapshot_ni4_ln8_p60_L100_independent_seed42_step000100.png");
    EXPECT_EQ(SnapshotFileName(4, 8, 60, 42, 100, 100, StreamMode::Independent, UpdateRule::RandomSequential),
              "snapshot_ni4_ln8_p60_L100_independent_sequential_seed42_step000100.png");
}

// The population of a sweep's first realisation, placed and stepped with the
// plain engine by hand; colours per site at the given steps.
std::vector<std::vector<Rgb>> ReferenceColours(int NI, int LN, int density, std::uint32_t seed,
                                               const std::vector<int>& steps, std::vector<std::int32_t>& counts) {
    auto [state, agents] = testing::PlainPopulation(density, NI, LN, seed);
    std::vector<std::vector<Rgb>> colours;
    int done = 0;
    for (int step : steps) {
        for (; done < step; ++done) MonteCarloStep(*state, agents);
        counts.push_back(CountCooperators(*state, agents));
        std::vector<Rgb> sites(kSites, kEmptyColour);
        for (std::size_t s = 0; s < sites.size(); ++s) {
            const std::int32_t a = state->lattice[s];
            if (a != kEmpty) sites[s] = ColourOf(static_cast<std::uint8_t>(agents[static_cast<std::size_t>(a)].strategy));
        }
        colours.push_back(std::move(sites));
    }
    return colours;
}

TEST(SnapshotJob, ImagesShowTheStrategiesInForceAtEachStep) {
    ScratchDir dir("job");
    SnapshotJob job;
    job.point.LN = 4;
    job.point.NI = 4;
    job.point.PRate = 30;
    job.seed = 42;
    job.steps = {5, 0, 5};
    job.scale = 2;
    job.dir = dir.path();

    auto state = std::make_unique<SimState>();
    PlainEngine engine;
    std::vector<int> reported;
    const auto images = RunSnapshotJob(*state, engine, job, [&](const SnapshotImage& i) { reported.push_back(i.step); });

    std::vector<std::int32_t> counts;
    const auto expected = ReferenceColours(4, 4, 30, 42, {0, 5}, counts);
    ASSERT_NE(expected[0], expected[1]) << "five steps changed nothing: the fixture shows no dynamics";

    EXPECT_EQ(reported, (std::vector<int>{0, 5}));
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(dir.Files(), (std::vector<std::string>{"snapshot_ni4_ln4_p30_seed42_step000000.png",
                                                     "snapshot_ni4_ln4_p30_seed42_step000005.png"}));
    const std::int32_t agents = 30 * 3600;
    for (std::size_t i = 0; i < images.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(images[i].step));
        EXPECT_EQ(images[i].cooperators, counts[i]);
        EXPECT_EQ(images[i].defectors, agents - counts[i]);

        const auto png = ReadPng(images[i].path);
        ASSERT_EQ(png.width, kSide * 2);
        ASSERT_EQ(png.height, kSide * 2);
        std::int32_t blue = 0, orange = 0, white = 0, mismatches = 0;
        for (int r = 0; r < kSide; ++r)
            for (int c = 0; c < kSide; ++c) {
                const Rgb p = png.At(2 * r + 1, 2 * c + 1);
                blue += p == kCooperatorColour;
                orange += p == kDefectorColour;
                white += p == kEmptyColour;
                mismatches += !(p == expected[i][static_cast<std::size_t>(r * kSide + c)]);
            }
        EXPECT_EQ(mismatches, 0);
        EXPECT_EQ(blue, counts[i]);
        EXPECT_EQ(orange, agents - counts[i]);
        EXPECT_EQ(white, kSites - agents);
    }
}

// On the independent stream the job draws realisation 0 of its cell's key,
// on a lattice of its side: the same population and steps as that
// realisation placed and stepped by hand, in an image of side x side pixels.
TEST(SnapshotJob, IndependentStreamDrawsRealisationZeroAtItsSide) {
    ScratchDir dir("job-independent");
    SnapshotJob job;
    job.point.LN = 8;
    job.point.NI = 4;
    job.point.PRate = 60;
    job.point.side = 10;
    job.streams = StreamMode::Independent;
    job.seed = 42;
    job.steps = {0, 3};
    job.dir = dir.path();
    auto state = std::make_unique<SimState>();
    PlainEngine engine;
    const auto images = RunSnapshotJob(*state, engine, job);

    const ParamPoint point{4, 8, 60, kClassicRG, kClassicNoise, 10};
    auto hand = std::make_unique<SimState>();
    ConfigurePopulation(*hand, point);
    hand->rng = RealisationStream(point, 42, 0);
    std::ostringstream sink;
    DrawGraph(*hand, sink);
    PlainEngine reference;
    reference.Build(*hand);
    std::vector<std::int32_t> counts = {reference.CountCooperators(*hand)};
    for (int k = 0; k < 3; ++k) reference.Step(*hand);
    counts.push_back(reference.CountCooperators(*hand));

    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(dir.Files(), (std::vector<std::string>{"snapshot_ni4_ln8_p60_L10_independent_seed42_step000000.png",
                                                     "snapshot_ni4_ln8_p60_L10_independent_seed42_step000003.png"}));
    for (std::size_t i = 0; i < images.size(); ++i) {
        EXPECT_EQ(images[i].cooperators, counts[i]);
        EXPECT_EQ(images[i].defectors, 60 - counts[i]);
        const auto png = ReadPng(images[i].path);
        EXPECT_EQ(png.width, 10);
        EXPECT_EQ(png.height, 10);
    }
    EXPECT_EQ(state->lattice, hand->lattice);
}

TEST(SnapshotJob, RefusesBadParametersBeforeWritingAnything) {
    struct Case {
        const char* what;
        void (*spoil)(SnapshotJob&);
    };
    const Case cases[] = {
        {"density 0", [](SnapshotJob& j) { j.point.PRate = 0; }},
        {"density 101", [](SnapshotJob& j) { j.point.PRate = 101; }},
        {"LN 25", [](SnapshotJob& j) { j.point.LN = 25; }},
        {"NI -1", [](SnapshotJob& j) { j.point.NI = -1; }},
        {"negative step", [](SnapshotJob& j) { j.steps = {3, -1}; }},
        {"scale 0", [](SnapshotJob& j) { j.scale = 0; }},
        {"scale too large", [](SnapshotJob& j) { j.scale = kMaxPngScale + 1; }},
        {"side 100 on the classic stream", [](SnapshotJob& j) { j.point.side = 100; }},
        {"side 6", [](SnapshotJob& j) { j.point.side = 6; j.streams = StreamMode::Independent; }},
        {"side 2049", [](SnapshotJob& j) { j.point.side = 2049; j.streams = StreamMode::Independent; }},
        {"random sequential on the classic stream", [](SnapshotJob& j) { j.update = UpdateRule::RandomSequential; }},
    };
    ScratchDir dir("job-bad");
    auto state = std::make_unique<SimState>();
    PlainEngine engine;
    for (const Case& c : cases) {
        SnapshotJob job;
        job.point.LN = 4;
        job.point.NI = 4;
        job.point.PRate = 5;
        job.steps = {0};
        job.dir = dir.path();
        c.spoil(job);
        EXPECT_THROW(RunSnapshotJob(*state, engine, job), std::invalid_argument) << c.what;
    }
    EXPECT_TRUE(dir.Files().empty());
}

}  // namespace
}  // namespace pgg
