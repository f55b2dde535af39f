// scale.cpp — the desktop's scale from the texts and bytes desktops publish, and its fit.
#include "scale.h"

#include <algorithm>
#include <string>

namespace tk::scale {
namespace {

constexpr int kDpiPerScale = 96;

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Reads the XSETTINGS data front to back; any read past the end makes it invalid for good.
class TReader {
 public:
  explicit TReader(std::span<const std::uint8_t> data) : data_(data) {}

  bool Ok() const { return ok_; }
  void SetBigEndian(bool big) { big_ = big; }

  std::uint8_t U8() {
    if (!Have(1)) return 0;
    return data_[pos_++];
  }
  std::uint32_t U16() { return Number(2); }
  std::uint32_t U32() { return Number(4); }
  std::string_view Bytes(std::size_t n) {
    if (!Have(n)) return {};
    std::string_view s(reinterpret_cast<const char*>(data_.data() + pos_), n);
    pos_ += n;
    return s;
  }
  void Skip(std::size_t n) {
    if (Have(n)) pos_ += n;
  }

 private:
  bool Have(std::size_t n) {
    if (!ok_ || data_.size() - pos_ < n) ok_ = false;
    return ok_;
  }
  std::uint32_t Number(int bytes) {
    if (!Have(static_cast<std::size_t>(bytes))) return 0;
    std::uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) {
      const std::uint32_t b = data_[pos_ + (big_ ? i : bytes - 1 - i)];
      v = v << 8 | b;
    }
    pos_ += static_cast<std::size_t>(bytes);
    return v;
  }

  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
  bool big_ = false;
  bool ok_ = true;
};

std::size_t Padded(std::size_t n) {
  return (4 - n % 4) % 4;
}

}  // namespace

std::optional<int> WholeNumber(std::string_view text) {
  text = Trim(text);
  if (text.empty()) return std::nullopt;
  constexpr int kLimit = kMaxScale * kDpiPerScale;
  int value = 0;
  std::size_t i = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = std::min(value * 10 + (text[i] - '0'), kLimit);
  }
  if (i == 0) return std::nullopt;  // no digits before anything else: "-2", ".5", "abc"
  if (i < text.size()) {
    // Only a fraction may follow, which rounding down drops.
    if (text[i] != '.') return std::nullopt;
    for (++i; i < text.size(); ++i) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
    }
  }
  return value;
}

std::optional<int> FromFactorText(std::string_view text) {
  const std::optional<int> n = WholeNumber(text);
  if (!n || *n < 1) return std::nullopt;
  return std::min(*n, kMaxScale);
}

std::optional<int> FromResources(std::string_view resources) {
  constexpr std::string_view kName = "Xft.dpi";
  std::optional<int> found;
  while (!resources.empty()) {
    const std::size_t end = std::min(resources.find('\n'), resources.size());
    std::string_view line = resources.substr(0, end);
    resources.remove_prefix(std::min(end + 1, resources.size()));
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || Trim(line.substr(0, colon)) != kName) continue;
    // The database keeps the last of several entries, so do we.
    const std::optional<int> dpi = WholeNumber(line.substr(colon + 1));
    found = dpi && *dpi > 0 ? std::optional<int>(*dpi) : std::nullopt;
  }
  if (!found) return std::nullopt;
  return std::clamp(*found / kDpiPerScale, 1, kMaxScale);
}

std::optional<int> FromXSettings(std::span<const std::uint8_t> data) {
  constexpr std::string_view kName = "Gdk/WindowScalingFactor";
  constexpr std::uint8_t kInteger = 0, kString = 1, kColor = 2;
  TReader r(data);
  const std::uint8_t order = r.U8();
  if (!r.Ok() || order > 1) return std::nullopt;  // LSBFirst 0, MSBFirst 1
  r.SetBigEndian(order == 1);
  r.Skip(3);
  r.U32();  // serial
  const std::uint32_t count = r.U32();
  for (std::uint32_t i = 0; r.Ok() && i < count; ++i) {
    const std::uint8_t type = r.U8();
    r.Skip(1);
    const std::uint32_t nameLength = r.U16();
    const std::string_view name = r.Bytes(nameLength);
    r.Skip(Padded(nameLength));
    r.U32();  // last-change serial
    if (!r.Ok()) return std::nullopt;
    if (type == kInteger) {
      const auto value = static_cast<std::int32_t>(r.U32());
      if (!r.Ok()) return std::nullopt;
      if (name == kName) {
        if (value < 1) return std::nullopt;
        return std::min<std::int32_t>(value, kMaxScale);
      }
    } else if (type == kString) {
      const std::uint32_t length = r.U32();
      r.Bytes(length);
      r.Skip(Padded(length));
    } else if (type == kColor) {
      r.Skip(8);
    } else {
      return std::nullopt;  // an unknown type has an unknown length: nothing after it can be read
    }
  }
  return std::nullopt;
}

int FromDpi(int dpi) {
  return std::clamp(dpi / kDpiPerScale, 1, kMaxScale);
}

int Choose(std::optional<int> gdkScale, std::optional<int> xsettings, std::optional<int> xftDpi) {
  for (const std::optional<int>& s : {gdkScale, xsettings, xftDpi}) {
    if (s && *s >= 1) return std::min(*s, kMaxScale);
  }
  return 1;
}

int Fit(int wanted, TSize area, std::span<const TSize> windows) {
  for (int s = std::clamp(wanted, 1, kMaxScale); s > 1; --s) {
    if (windows.empty()) return s;
    const long firstWidth = long{windows[0].Width} * s + kFrameAllowanceX;
    const long firstHeight = long{windows[0].Height} * s + kFrameAllowanceY;
    long besideWidth = 0, besideHeight = 0;
    for (const TSize& w : windows.subspan(1)) {
      besideWidth += long{w.Width} * s + kFrameAllowanceX;
      besideHeight = std::max(besideHeight, long{w.Height} * s + kFrameAllowanceY);
    }
    // Centred, the first leaves half of what it does not cover on each side; the others hang
    // from its top, which lies half of what it does not cover below the top of the screen.
    const bool wide = firstWidth + 2 * besideWidth <= area.Width;
    const bool high = firstHeight <= area.Height && 2 * besideHeight - firstHeight <= area.Height;
    if (wide && high) return s;
  }
  return 1;
}

namespace {

bool Empty(TSize s) {
  return s.Width <= 0 || s.Height <= 0;
}

// The group's extent and its parts' corners in the forms' own pixels, with the group's top-left
// corner at 0, 0.
struct TPlan {
  TSize group;
  TPoint main, side, commands;
};

TPlan Plan(TSidePlace place, TSize main, TSize side, TSize commands, int gap) {
  TPlan p;
  const bool hasSide = !Empty(side), hasCommands = !Empty(commands);
  const int commandsGap = hasCommands ? std::max(gap, 0) : 0;
  if (!hasSide) side = {};
  if (!hasCommands) commands = {};
  if (place == TSidePlace::spRight) {
    // Widths: the main form's column (the commands centred under it) beside the side form.
    const int column = std::max(main.Width, commands.Width);
    p.main = {(column - main.Width) / 2, 0};
    p.side = {p.main.X + main.Width, 0};
    p.commands = {(column - commands.Width) / 2, main.Height + commandsGap};
    p.group = {std::max(column, p.side.X + side.Width),
               std::max(p.commands.Y + commands.Height, side.Height)};
  } else {
    const int column = std::max({main.Width, side.Width, commands.Width});
    p.main = {(column - main.Width) / 2, 0};
    p.side = {(column - side.Width) / 2, main.Height};
    p.commands = {(column - commands.Width) / 2, main.Height + side.Height + commandsGap};
    p.group = {column, p.commands.Y + commands.Height};
  }
  return p;
}

// The largest scale up to kMaxScale at which `group` fits `area`, at least 1.
int LargestScale(TSize area, TSize group) {
  int s = kMaxScale;
  while (s > 1 && (long{group.Width} * s > area.Width || long{group.Height} * s > area.Height)) {
    --s;
  }
  return s;
}

}  // namespace

TArrangement Arrange(TSize area, TSize main, TSize side, TSize commands, int gap) {
  const TPlan right = Plan(TSidePlace::spRight, main, side, commands, gap);
  const TPlan below = Plan(TSidePlace::spBelow, main, side, commands, gap);
  const int sRight = LargestScale(area, right.group), sBelow = LargestScale(area, below.group);
  const bool useBelow = sBelow > sRight;
  const TPlan& plan = useBelow ? below : right;
  TArrangement a;
  a.Scale = useBelow ? sBelow : sRight;
  a.Side = useBelow ? TSidePlace::spBelow : TSidePlace::spRight;
  const int s = a.Scale;
  a.Group = {plan.group.Width * s, plan.group.Height * s};
  const int x = std::max(0, (area.Width - a.Group.Width) / 2);
  const int y = std::max(0, (area.Height - a.Group.Height) / 2);
  const auto at = [&](TPoint p) { return TPoint{x + p.X * s, y + p.Y * s}; };
  a.Main = at(plan.main);
  a.Beside = at(plan.side);
  a.Commands = at(plan.commands);
  return a;
}

}  // namespace tk::scale
