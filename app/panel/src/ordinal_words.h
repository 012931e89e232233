#pragma once
#include <QString>
namespace quietlume {
// 1st, 2nd, 3rd, 4th, 11th, 12th, 13th, 21st ...
QString ordinalWord(int n);
}
