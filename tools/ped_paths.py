#!/usr/bin/env python3
"""The pedestrian path table (veltra_ped_paths.txt): list a level's paths, or write the stand-in
town's table.

  ped_paths.py LEVEL --list [FILE]   every path of the level: index, points, first point, box,
                                     the areas its points lie in (FILE: veltra_ped_paths.txt
                                     beside the game by default)
  ped_paths.py --standin-town OUT    writes the stand-in town's table to OUT

The file form is one line per path, in level order, each level's paths from index 0:
  path LEVEL INDEX X,Z,AREA X,Z,AREA ...
with every row of the layout (110, 86, 63, 110, 86, 63, 87 paths for levels 1..7) and 5236
points in all, or no rows. The retail levels' own paths are not part of the program.
"""
import math
import sys

ROWS_PER_LEVEL = [110, 86, 63, 110, 86, 63, 87]
TOTAL_POINTS = 5236

# The stand-in town: around the spot every scenario's player stands on (the origin), eight
# pavements run out as spokes from 30 m to 190 m, 45 degrees apart, each of 17 points and one
# area. Every other path of the level lies in a grid far out of reach (600 m and more). Spoke k
# is at angle k x 45 degrees from +x towards +z.
SPOKES = {
    # level 1: school pavements 21 and 18 (area 3, the schoolyard zone), a pavement of the same
    # area off the school grounds, pavements of areas 1 and 2, and the limit rows 44 and 23.
    1: [(21, 3), (40, 3), (18, 3), (41, 1), (42, 2), (44, 5), (23, 4), (43, 7)],
    # level 2: the dock pavements with a cast of their own (65, 69) and ordinary ones.
    2: [(65, 1), (3, 0), (69, 1), (4, 2), (5, 3), (6, 0), (7, 2), (8, 7)],
    # level 3: ordinary pavements of every area but 7.
    3: [(0, 0), (1, 1), (2, 2), (3, 3), (4, 4), (5, 5), (6, 6), (7, 0)],
    # level 4: the pavements the Enhanced limit closes (31 and 18), class 1 ones (areas 0 and
    # 4), class 2 ones (areas 1 and 2), the school pavement 23 and one of area 7.
    4: [(31, 0), (5, 0), (18, 0), (6, 1), (7, 4), (8, 2), (23, 3), (9, 7)],
    5: [(65, 1), (3, 0), (69, 1), (4, 2), (5, 3), (6, 0), (7, 2), (8, 7)],
    6: [(0, 0), (1, 1), (2, 2), (3, 3), (4, 4), (5, 5), (6, 6), (7, 0)],
    7: [(0, 0), (1, 1), (2, 2), (3, 3), (4, 4), (5, 5), (6, 6), (7, 0)],
}
SPOKE_FROM, SPOKE_STEP, SPOKE_POINTS = 30.0, 10.0, 17


def spoke_points(k, area):
    a = math.radians(45.0 * k)
    return [(round((SPOKE_FROM + SPOKE_STEP * i) * math.cos(a), 1), round((SPOKE_FROM + SPOKE_STEP * i) * math.sin(a), 1),
             area) for i in range(SPOKE_POINTS)]


def standin_town():
    """Rows in level order: (level, index, [(x, z, area), ...])."""
    rows = []
    far = []
    for level in range(1, 8):
        spokes = {path: k for k, (path, _) in enumerate(SPOKES[level])}
        areas = dict(SPOKES[level])
        for index in range(ROWS_PER_LEVEL[level - 1]):
            if index in spokes:
                rows.append((level, index, spoke_points(spokes[index], areas[index])))
            else:
                rows.append((level, index, None))
                far.append(len(rows) - 1)
    # The far paths share what the spokes leave of the 5236 points, as evenly as it goes.
    left = TOTAL_POINTS - sum(len(r[2]) for r in rows if r[2] is not None)
    each, extra = divmod(left, len(far))
    for n, at in enumerate(far):
        level, index, _ = rows[at]
        count = each + (1 if n < extra else 0)
        gx, gz = index % 10, index // 10
        x0, z0 = 600.0 + 120.0 * gx, 600.0 + 120.0 * gz
        area = (gx + gz) % 8
        rows[at] = (level, index, [(x0 + 8.0 * i, z0 + (3.0 if i % 2 else 0.0), area) for i in range(count)])
    return rows


def write_table(rows, out):
    lines = ["# veltra_ped_paths.txt: the stand-in town's pavements (tools/ped_paths.py --standin-town).",
             "# path LEVEL INDEX X,Z,AREA ..."]
    for level, index, points in rows:
        lines.append("path %d %d%s" % (level, index, "".join(" %g,%g,%d" % p for p in points)))
    with open(out, "w", newline="\n") as f:
        f.write("\n".join(lines) + "\n")


def read_table(path):
    rows = []
    with open(path) as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            words = line.split()
            if words[0] != "path":
                raise SystemExit("%s: not a path line: %s" % (path, line))
            points = []
            for p in words[3:]:
                x, z, a = p.split(",")
                points.append((float(x), float(z), int(a)))
            rows.append((int(words[1]), int(words[2]), points))
    return rows


def list_level(level, path):
    rows = read_table(path)
    if not rows:
        print("%s holds no rows: no level has paths." % path)
        return
    first = 0
    for lv, index, points in rows:
        if lv == level:
            if points:
                xs, zs = [p[0] for p in points], [p[1] for p in points]
                areas = sorted(set(p[2] for p in points))
                print("L%d path %-3d %3d points from %-5d box x %.1f..%.1f z %.1f..%.1f  areas %s" %
                      (lv, index, len(points), first, min(xs), max(xs), min(zs), max(zs), ",".join(map(str, areas))))
            else:
                print("L%d path %-3d   0 points" % (lv, index))
        first += len(points)


def main(argv):
    if len(argv) == 3 and argv[1] == "--standin-town":
        write_table(standin_town(), argv[2])
        return 0
    if len(argv) in (3, 4) and argv[2] == "--list":
        list_level(int(argv[1]), argv[3] if len(argv) == 4 else "veltra_ped_paths.txt")
        return 0
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
