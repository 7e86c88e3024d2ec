/*
 * Supplies the photographs of one role as framed 8-bit RGB pictures, and turns such a picture into
 * linear light. The table of entries decides both the role and where the pixels come from: a
 * wallpaper is found on disk by its largest size and decoded with libjpeg, while the others come
 * from the test support by position in a list of names. Both kinds then pass through the same crop
 * and reduction. Unreadable or absent wallpapers end in an exception, not in a shorter list.
 */
#include "picture/photographs.h"

#include <jpeglib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <opencv2/imgproc.hpp>
#include <stdexcept>

#include "support/photos.h"

namespace zephyl::bench {
namespace {

const cv::Size kSize(1600, 1200);

enum class Source { kWallpaper, kDenoiserPhoto };

struct Entry {
  const char* name;
  Source source;
  Role role;
};

// The split. Weights are chosen by the validation photographs alone, so none of them may ever be
// trained on; the denoisers' own photographs also judge the networks in their quality test.
constexpr std::array kPhotographs = {
    Entry{"BytheWater", Source::kWallpaper, Role::kTraining},
    Entry{"ColorfulCups", Source::kWallpaper, Role::kTraining},
    Entry{"FallenLeaf", Source::kWallpaper, Role::kTraining},
    Entry{"Grey", Source::kWallpaper, Role::kTraining},
    Entry{"Kite", Source::kWallpaper, Role::kTraining},
    Entry{"ColdRipple", Source::kWallpaper, Role::kValidation},
    Entry{"EveningGlow", Source::kWallpaper, Role::kValidation},
    Entry{"OneStandsOut", Source::kWallpaper, Role::kValidation},
    Entry{"Path", Source::kWallpaper, Role::kValidation},
    Entry{"DarkestHour", Source::kWallpaper, Role::kValidation},
    Entry{"coffee", Source::kDenoiserPhoto, Role::kValidation},
    Entry{"rocket", Source::kDenoiserPhoto, Role::kValidation},
    Entry{"motorcycle", Source::kDenoiserPhoto, Role::kValidation},
};
// In the order of test::denoiserPhotos().
constexpr std::array kDenoiserPhotoNames = {"coffee", "rocket", "motorcycle"};

const char* const kWallpapers = "/usr/share/wallpapers";

// The manager must stay the first member: libjpeg hands back a pointer to it, which the error
// handler casts to the whole struct to reach the jump buffer.
struct JpegError {
  jpeg_error_mgr manager;
  std::jmp_buf back;
};

// Kept free of objects with destructors, as the decoder's errors return here by a long jump.
bool decodeJpeg(std::FILE* file, cv::Mat& rgb) {
  jpeg_decompress_struct info{};
  JpegError error{};
  info.err = jpeg_std_error(&error.manager);
  // libjpeg's default handler ends the process, and a replacement must not return to the decoder,
  // hence the jump.
  error.manager.error_exit = [](j_common_ptr common) {
    std::longjmp(reinterpret_cast<JpegError*>(common->err)->back, 1);
  };
  // Set before the first decoder call that can fail. A jump lands here with a nonzero value, and
  // the decoder's memory is released before reporting failure; rgb may then be partly filled.
  if (setjmp(error.back)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_stdio_src(&info, file);
  jpeg_read_header(&info, TRUE);
  // Reading the header sets a default output colour space, so this choice has to come after it and
  // before decompression starts.
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  // The output size is known only once decompression has started. Rows are then decoded straight
  // into the matrix, one at a time.
  rgb.create(static_cast<int>(info.output_height), static_cast<int>(info.output_width), CV_8UC3);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = rgb.ptr(static_cast<int>(info.output_scanline));
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

cv::Mat readJpeg(const std::filesystem::path& path) {
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                             &std::fclose);
  cv::Mat rgb;
  if (!file || !decodeJpeg(file.get(), rgb)) {
    throw std::runtime_error("cannot read " + path.string());
  }
  return rgb;
}

// The package names its sizes "WIDTHxHEIGHT.jpg"; the one of most pixels, by the bytes on a tie.
std::filesystem::path largestImage(const std::string& name) {
  const std::filesystem::path folder =
      std::filesystem::path(kWallpapers) / name / "contents" / "images";
  std::filesystem::path best;
  // Below any real size, so even a file whose name does not parse, counted as 0 pixels, is taken
  // when nothing better exists.
  std::pair<long long, std::uintmax_t> bestSize{-1, 0};
  for (const auto& item : std::filesystem::directory_iterator(folder)) {
    int width = 0, height = 0;
    const std::string stem = item.path().stem().string();
    // A partial match such as "5120" alone may have set width already, so both are cleared.
    if (std::sscanf(stem.c_str(), "%dx%d", &width, &height) != 2) width = height = 0;
    const std::pair<long long, std::uintmax_t> size{1LL * width * height, item.file_size()};
    if (size > bestSize) {
      bestSize = size;
      best = item.path();
    }
  }
  if (best.empty()) throw std::runtime_error("no image in " + folder.string());
  return best;
}

// The centre at 4:3, resized by area to 1600 x 1200. A smaller photograph keeps its own pixels:
// enlarged, it would hold no detail at the finest scales.
cv::Mat framed(const cv::Mat& rgb) {
  cv::Rect centre({}, rgb.size());
  // Compares the aspect with 4:3 in integers. For 5120 x 2880, 15360 exceeds 11520, so the width
  // becomes 3840 and x 640; a taller picture loses rows instead.
  if (rgb.cols * 3 > rgb.rows * 4) {
    centre.width = rgb.rows * 4 / 3;
  } else {
    centre.height = rgb.cols * 3 / 4;
  }
  centre.width &= ~1;
  centre.height &= ~1;
  centre.x = (rgb.cols - centre.width) / 2;
  centre.y = (rgb.rows - centre.height) / 2;
  // The crop is 4:3 like kSize, so the width alone decides. The clone gives the crop its own
  // pixels instead of a view that keeps the whole photograph in memory.
  if (centre.width < kSize.width) return rgb(centre).clone();
  cv::Mat resized;
  cv::resize(rgb(centre), resized, kSize, 0, 0, cv::INTER_AREA);
  return resized;
}

}  // namespace

std::vector<std::string> photographNames(Role role) {
  std::vector<std::string> names;
  for (const Entry& entry : kPhotographs) {
    if (entry.role == role) names.emplace_back(entry.name);
  }
  return names;
}

std::vector<Photograph> photographs(Role role) {
  std::vector<cv::Mat> own;
  std::vector<Photograph> chosen;
  for (const Entry& entry : kPhotographs) {
    if (entry.role != role) continue;
    cv::Mat rgb;
    if (entry.source == Source::kWallpaper) {
      rgb = readJpeg(largestImage(entry.name));
    } else {
      // Loaded at the first entry that needs them and kept for the rest of the loop; a role with
      // wallpapers alone never loads them.
      if (own.empty()) own = test::denoiserPhotos();
      const auto at = std::ranges::find(kDenoiserPhotoNames, std::string(entry.name));
      rgb = own.at(static_cast<size_t>(at - kDenoiserPhotoNames.begin()));
    }
    chosen.push_back({entry.name, role, framed(rgb)});
  }
  return chosen;
}

// Undoes the sRGB transfer curve and swaps R, G, B to B, G, R. An 8-bit channel has just 256
// values, so the power is computed once for each: 10 falls on the linear part and gives about
// 0.003, 128 gives about 0.216, and 255 gives 1.
cv::Mat linearBgr(const cv::Mat& rgb) {
  std::array<float, 256> table{};
  for (int v = 0; v < 256; ++v) {
    const double coded = v / 255.0;
    table[v] = static_cast<float>(coded <= 0.04045 ? coded / 12.92
                                                   : std::pow((coded + 0.055) / 1.055, 2.4));
  }
  cv::Mat linear(rgb.size(), CV_32FC3);
  for (int y = 0; y < rgb.rows; ++y) {
    const auto* in = rgb.ptr<cv::Vec3b>(y);
    auto* out = linear.ptr<cv::Vec3f>(y);
    for (int x = 0; x < rgb.cols; ++x) {
      out[x] = {table[in[x][2]], table[in[x][1]], table[in[x][0]]};
    }
  }
  return linear;
}

}  // namespace zephyl::bench
