"""Room description: geometry, surfaces and the physical constants derived from them.

A room file (tools/rooms/<stem>.json) describes a shoebox: inner dimensions, one source, two
receivers, a base material per face, patches of other materials painted onto the faces (later
patches cover earlier ones) and a list of fixtures. The acoustic model sees the fixtures only
through the patches; the fixtures are there for anything else that draws or places the room.
"""

import json
import math

import numpy as np

# Octave bands the room files give absorption for.
FILE_BANDS = (125, 250, 500, 1000, 2000, 4000, 8000)
# Bands the renderer works in: the file bands plus 16 kHz (materials as at 8 kHz, air absorption
# of its own), so that the top octave of a 48 kHz file decays at a sensible rate.
BANDS = FILE_BANDS + (16000,)

FACES = ("left", "right", "front", "back", "floor", "ceiling")
# (axis, side): side 0 is the plane at coordinate 0, side 1 the plane at the room's extent.
FACE_AXIS = {"left": (0, 0), "right": (0, 1), "front": (1, 0), "back": (1, 1),
             "floor": (2, 0), "ceiling": (2, 1)}

MAX_FACE_ABSORPTION = 0.95
PATCH_GRID = 0.01  # metres; resolution at which patches are painted onto the faces


def speed_of_sound(temperature_c):
    return 331.3 * math.sqrt(1.0 + temperature_c / 273.15)


def air_attenuation_db_per_m(freq, temperature_c, humidity_percent, pressure_kpa):
    """Atmospheric absorption (pure-tone attenuation, ISO 9613-1) in dB per metre."""
    t = temperature_c + 273.15
    t0 = 293.15
    t01 = 273.16
    pr = 101.325
    pa = pressure_kpa
    c = -6.8346 * (t01 / t) ** 1.261 + 4.6151
    h = humidity_percent * (10.0 ** c) / (pa / pr)
    fr_o = (pa / pr) * (24.0 + 4.04e4 * h * (0.02 + h) / (0.391 + h))
    fr_n = (pa / pr) * (t / t0) ** -0.5 * (9.0 + 280.0 * h * math.exp(-4.170 * ((t / t0) ** (-1.0 / 3.0) - 1.0)))
    f2 = freq * freq
    return 8.686 * f2 * (1.84e-11 * (pr / pa) * (t / t0) ** 0.5
                         + (t / t0) ** -2.5 * (0.01275 * math.exp(-2239.1 / t) / (fr_o + f2 / fr_o)
                                               + 0.1068 * math.exp(-3352.0 / t) / (fr_n + f2 / fr_n)))


class Room:
    def __init__(self, path):
        with open(path, "r", encoding="utf-8") as f:
            self.data = json.load(f)
        d = self.data
        self.stem = d["stem"]
        dims = d["dimensions"]
        self.size = np.array([dims["width"], dims["depth"], dims["height"]], dtype=float)
        self.volume = float(np.prod(self.size))
        self.source = np.array(d["source"]["position"], dtype=float)
        self.receivers = []
        for r in d["receivers"]:
            aim = np.array(r.get("aim", [0.0, 1.0, 0.0]), dtype=float)
            aim /= np.linalg.norm(aim)
            self.receivers.append({"name": r["name"], "position": np.array(r["position"], dtype=float),
                                   "pattern": r.get("pattern", "omni"), "aim": aim})
        if len(self.receivers) != 2:
            raise ValueError(f"{path}: a room needs exactly two receivers")
        for p in [self.source] + [r["position"] for r in self.receivers]:
            if np.any(p <= 0.0) or np.any(p >= self.size):
                raise ValueError(f"{path}: position {p.tolist()} lies outside the room")

        air = d["air"]
        self.temperature_c = float(air["temperatureC"])
        self.c = speed_of_sound(self.temperature_c)
        self.air_m = np.array([air_attenuation_db_per_m(f, self.temperature_c, air["relativeHumidityPercent"],
                                                        air["pressureKPa"]) / (10.0 * math.log10(math.e))
                               for f in BANDS])  # intensity attenuation, 1/m

        self.materials = {}
        for name, m in d["materials"].items():
            a = list(m["absorption"])
            if len(a) != len(FILE_BANDS):
                raise ValueError(f"{path}: material {name} needs {len(FILE_BANDS)} absorption values")
            self.materials[name] = np.array(a + [a[-1]], dtype=float)

        fit = d["fit"]
        self.fit_materials = list(fit["materials"])
        self.target_rt60 = float(fit["rt60Seconds"])
        self.fit_bands = [BANDS.index(b) for b in fit["bands"]]
        self.fit_tolerance = float(fit.get("tolerance", 0.02))
        out = d["output"]
        self.frames = int(out["frames"])
        self.sample_rate = int(out["sampleRate"])
        self.seed = int(out["seed"])
        self.out_file = out["file"]

        self.face_areas_by_material = self._paint_faces(path)

    def face_dims(self, face):
        axis, _ = FACE_AXIS[face]
        u, v = [a for a in range(3) if a != axis]
        return u, v

    def _paint_faces(self, path):
        """Absorbing area of each material on each face, with patches painted over the base in file order.

        A patch with "exposedSides": 2 (towels over a rail, a curtain hanging free) absorbs with both
        of its sides, so it counts twice its area; the face's own area stays as it is.
        """
        result = {}
        self.face_area = {}
        for face in FACES:
            axis, side = FACE_AXIS[face]
            u, v = self.face_dims(face)
            nu = int(round(self.size[u] / PATCH_GRID))
            nv = int(round(self.size[v] / PATCH_GRID))
            layers = [(self.data["faces"][face]["material"], 1)]
            grid = np.zeros((nu, nv), dtype=np.int32)
            plane = 0.0 if side == 0 else self.size[axis]
            for p in self.data.get("patches", []):
                if p["face"] != face:
                    continue
                lo = np.array(p["min"], dtype=float)
                hi = np.array(p["max"], dtype=float)
                if abs(lo[axis] - plane) > 1e-6 or abs(hi[axis] - plane) > 1e-6:
                    raise ValueError(f"{path}: patch '{p['name']}' does not lie on the {face} face")
                layers.append((p["material"], int(p.get("exposedSides", 1))))
                k = len(layers) - 1
                u0, u1 = (int(round(x / PATCH_GRID)) for x in (lo[u], hi[u]))
                v0, v1 = (int(round(x / PATCH_GRID)) for x in (lo[v], hi[v]))
                grid[max(u0, 0):min(u1, nu), max(v0, 0):min(v1, nv)] = k
            cell = PATCH_GRID * PATCH_GRID
            areas = {}
            for k, (name, sides) in enumerate(layers):
                if name not in self.materials:
                    raise ValueError(f"{path}: unknown material '{name}'")
                a = float(np.count_nonzero(grid == k)) * cell * sides
                if a > 0.0:
                    areas[name] = areas.get(name, 0.0) + a
            result[face] = areas
            self.face_area[face] = nu * nv * cell
        return result

    def absorption(self, material, fit_scale):
        """Absorption per m^2 of face covered. A fitted soft furnishing may pass 1 (towels hung double,
        both sides open to the room); the face averages stay below 1."""
        a = self.materials[material]
        if material in self.fit_materials:
            return a * fit_scale
        return np.clip(a, 0.0, 0.99)

    def face_absorption(self, fit_scale):
        """Area-weighted mean absorption per face and band: dict face -> array over BANDS."""
        out = {}
        for face, areas in self.face_areas_by_material.items():
            total = self.face_area[face]
            mean = sum(area * self.absorption(m, fit_scale) for m, area in areas.items()) / total
            out[face] = np.minimum(mean, MAX_FACE_ABSORPTION)
        return out

    def surface_area(self):
        w, d, h = self.size
        return 2.0 * (w * d + w * h + d * h)

    def absorption_area(self, fit_scale):
        """Sabine absorption area in m^2 per band (surfaces only)."""
        total = np.zeros(len(BANDS))
        for areas in self.face_areas_by_material.values():
            for m, area in areas.items():
                total += area * self.absorption(m, fit_scale)
        return total

    def eyring_rt60(self, fit_scale):
        s = self.surface_area()
        mean_alpha = np.minimum(self.absorption_area(fit_scale) / s, MAX_FACE_ABSORPTION)
        k = 24.0 * math.log(10.0) / self.c
        return k * self.volume / (-s * np.log(1.0 - mean_alpha) + 4.0 * self.air_m * self.volume)

    def sabine_rt60(self, fit_scale):
        k = 24.0 * math.log(10.0) / self.c
        return k * self.volume / (self.absorption_area(fit_scale) + 4.0 * self.air_m * self.volume)

    def mixing_time(self):
        """Seconds after the direct sound from which the field is taken as diffuse: sqrt(V) ms."""
        return math.sqrt(self.volume) * 1e-3
