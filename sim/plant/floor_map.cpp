/*
 * Takes the highest step whose rectangle, edges included, holds the point, else 0.
 */
#include "floor_map.h"

#include <algorithm>

namespace sim
{

double FloorMap::height_at(double x, double y) const
{
    double h = 0;
    for (const FloorStep &s : steps_)
        if (x >= s.x0 && x <= s.x1 && y >= s.y0 && y <= s.y1)
            h = std::max(h, s.height_m);
    return h;
}

} // namespace sim
