// The replay's plot as a person sees it: opened in headless Chromium, which
// draws it to a screenshot, and the screenshot's pixels looked at. Each
// bucket's panel shows the takes asked (blue) and refused (red), the count
// (green) and the refused seconds shaded; in a day's trace thinned to the
// width, the one second with a refusal is still shaded. Skipped, saying
// why, where no Chromium is installed (scripts/install-deps installs it).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "child_process.h"
#include "png_pixels.h"
#include "replay_session.h"
#include "scratch_root.h"

namespace {

namespace fs = std::filesystem;

// TB_CHROMIUM, else chromium on PATH.
std::string find_chromium() {
    if (const char* setting = std::getenv("TB_CHROMIUM"); setting && *setting) return setting;
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');) {
        for (const char* name : {"chromium", "chromium-browser"}) {
            const fs::path candidate = fs::path(folder) / name;
            if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
        }
    }
    return "";
}

// What kind of pixel: the plot's colours, drawn with antialiased edges and
// over one another, told apart by their hue rather than matched exactly.
enum class hue { blue, red, green, shade, ink };

bool is(hue kind, const uint8_t* p) {
    const int r = p[0], g = p[1], b = p[2];
    switch (kind) {
    case hue::blue: return b - r > 60 && b - g > 40;
    case hue::red: return r - g > 100 && r - b > 100;
    case hue::green: return g - r > 30 && g - b > 30;
    case hue::shade: return std::abs(r - 0xf4) <= 6 && std::abs(g - 0xb6) <= 6 && std::abs(b - 0xb6) <= 6;
    case hue::ink: return r < 90 && g < 90 && b < 90;
    }
    return false;
}

const uint8_t* pixel(const png_pixels& image, int x, int y) {
    return &image.rgb[(static_cast<size_t>(y) * static_cast<size_t>(image.width) + static_cast<size_t>(x)) * 3];
}

// Pixels of `kind` in rows [top, bottom).
int pixels_of(const png_pixels& image, hue kind, int top, int bottom) {
    int count = 0;
    for (int y = top; y < bottom && y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) count += is(kind, pixel(image, x, y)) ? 1 : 0;
    }
    return count;
}

// Columns of pixels in rows [top, bottom) of which at least 60 are the
// refused seconds' shade: a shaded band, not the pinkish edge of a red line.
int shaded_columns(const png_pixels& image, int top, int bottom) {
    int columns = 0;
    for (int x = 0; x < image.width; ++x) {
        int shaded = 0;
        for (int y = top; y < bottom && y < image.height; ++y) shaded += is(hue::shade, pixel(image, x, y)) ? 1 : 0;
        if (shaded >= 60) ++columns;
    }
    return columns;
}

class replay_plot_in_a_browser : public testing::Test {
protected:
    void SetUp() override {
        chromium_ = find_chromium();
        if (chromium_.empty()) GTEST_SKIP() << "no chromium on PATH nor in TB_CHROMIUM: scripts/install-deps installs it";
        folder_ = make_scratch_folder(temporary_folder(), "replay_plot_browser");
        ASSERT_FALSE(folder_.empty());
    }
    void TearDown() override {
        if (!folder_.empty() && !std::getenv("TB_KEEP_PLOT")) remove_scratch(folder_);
    }

    // The trace replayed with its plot, and the plot drawn by the browser.
    png_pixels plotted(const std::string& trace_text, int capacity1) {
        const fs::path trace = folder_ / "trace.csv";
        const fs::path svg = folder_ / "plot.svg";
        const fs::path png = folder_ / "plot.png";
        std::ofstream(trace) << trace_text;
        replay_request request;
        request.trace = trace.string();
        request.given[0][0] = 10;
        request.given[0][1] = 5;
        request.given[1][0] = capacity1;
        request.given[1][1] = 50;
        request.phase_ms = 0;
        request.plot = svg.string();
        std::string errors;
        EXPECT_EQ(replay_execute(request, [](const std::string&) {}, [&](const std::string& text) { errors += text; }), 0)
            << errors;
        std::vector<std::string> args = {"--headless",
                                         "--disable-gpu",
                                         "--disable-quic",
                                         "--no-first-run",
                                         "--disable-background-networking",
                                         "--disable-component-update",
                                         "--disable-sync",
                                         "--hide-scrollbars",
                                         "--log-level=3",
                                         "--user-data-dir=" + (folder_ / "profile").string(),
                                         "--window-size=1200,800",
                                         "--screenshot=" + png.string(),
                                         "file://" + svg.string()};
        // Chromium's sandbox will not start as root; as anyone else it stays.
        if (geteuid() == 0) args.insert(args.begin(), "--no-sandbox");
        EXPECT_EQ(run_child(chromium_, args), 0);
        png_pixels image;
        std::string problem;
        EXPECT_TRUE(png_read(png.string(), &image, &problem)) << problem;
        return image;
    }

    std::string chromium_;
    fs::path folder_;
};

TEST_F(replay_plot_in_a_browser, shows_both_buckets_takes_refusals_counts_and_refused_seconds) {
    // Bucket 0 (5 a second up to 10) asked 8 a second for a minute, bucket
    // 1 (50 up to 100) a burst of 3 takes of 60 every 10 s.
    std::string trace = "time,bucket,tokens\n";
    for (int second = 0; second < 60; ++second) {
        for (int k = 0; k < 8; ++k) trace += std::to_string(second) + "." + std::to_string(k + 1) + "0,0,1\n";
        if (second % 10 == 5) {
            for (int k = 0; k < 3; ++k) trace += std::to_string(second) + ".9" + std::to_string(k) + ",1,60\n";
        }
    }
    const png_pixels image = plotted(trace, 100);
    ASSERT_EQ(image.width, 1200);
    ASSERT_EQ(image.height, 800);
    const int half = image.height / 2;
    for (int panel = 0; panel < 2; ++panel) {
        const int top = panel * half, bottom = top + half;
        const std::string which = "bucket " + std::to_string(panel) + "'s panel";
        EXPECT_GT(pixels_of(image, hue::blue, top, bottom), 100) << which << ": the takes asked";
        EXPECT_GT(pixels_of(image, hue::red, top, bottom), 100) << which << ": the takes refused";
        EXPECT_GT(pixels_of(image, hue::green, top, bottom), 100) << which << ": the count";
        EXPECT_GT(shaded_columns(image, top, bottom), 10) << which << ": the refused seconds";
        EXPECT_GT(pixels_of(image, hue::ink, top, bottom), 500) << which << ": its text";
    }
}

TEST_F(replay_plot_in_a_browser, a_day_thinned_to_the_width_still_shades_its_one_refusal) {
    // A take of 1 from each bucket each minute of a day, the first a
    // minute after the run began (with a take of 0), and once, at noon, a
    // take from bucket 1 larger than it can hold.
    std::string trace = "time,bucket,tokens\n0,0,0\n";
    for (int minute = 1; minute <= 24 * 60; ++minute) {
        const std::string at = std::to_string(minute * 60);
        trace += at + ".1,0,1\n" + at + ".2,1,1\n";
        if (minute == 12 * 60) trace += at + ".3,1,1000\n";
    }
    const png_pixels image = plotted(trace, 100);
    ASSERT_EQ(image.height, 800);
    const int half = image.height / 2;
    EXPECT_EQ(shaded_columns(image, 0, half), 0) << "bucket 0 refused nothing";
    EXPECT_GE(shaded_columns(image, half, image.height), 2) << "bucket 1's one refused second is not to be seen";
    EXPECT_GT(pixels_of(image, hue::red, half, image.height), 20) << "bucket 1's refusal";
}

}  // namespace
