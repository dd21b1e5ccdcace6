// The table of installed packages: fields padded on the right to a minimum width, never cut.
#include "console/listing.h"

#include <ctime>

#include "platform/device.h"

namespace {

// Short values are padded but never truncated: a 24-character name in a 16-wide field stays whole
// and shifts the rest of the row right.
void appendField(std::string& line, const std::string& value, size_t width) {
  line += value;
  if (value.size() < width) line.append(width - value.size(), ' ');
}

// UTC build time; empty when the time cannot be broken down.
std::string builtText(uint32_t buildTime) {
  time_t seconds = static_cast<time_t>(buildTime);
  struct tm broken;
  // buildTime 0 gives "Jan/01/1970 00:00:00", exactly 20 characters. A failed breakdown gives "",
  // which pads to 20 spaces.
  if (!::gmtime_r(&seconds, &broken)) return "";
  char text[128];
  size_t length = std::strftime(text, sizeof text, "%b/%d/%Y %H:%M:%S", &broken);
  return std::string(text, length);
}

}  // namespace

std::string packageListing(const InstalledPackages& installed) {
  std::string table;
  // The header has four spaces after Name where each row has a space, the disabled mark and a
  // two-character bundle mark, so both reach column 20. The header has no space before Note, so it
  // is 94 characters and each row is 95.
  appendField(table, "Name", 16);
  table += "    ";
  appendField(table, "Version", 13);
  table += ' ';
  appendField(table, "Built", 20);
  appendField(table, "Note", 40);
  table += '\n';
  table.append(94, '-');
  table += '\n';

  for (const auto& record : installed) {
    appendField(table, record->name, 16);
    table += ' ';
    // 'X' marks a disabled record; "B" marks a record that belongs to a bundle.
    table += record->disabled ? 'X' : ' ';
    table += record->bundle.name.empty() ? "  " : "B ";
    appendField(table, platform::version2string(record->version), 13);
    table += ' ';
    appendField(table, builtText(record->buildTime), 20);
    table += ' ';
    appendField(table, record->note, 40);
    table += '\n';
  }
  return table;
}

void listPackages(Console& console, const InstalledPackages& installed) {
  console.out.write(packageListing(installed));
  console.out.flush();
}
