# Builds one tiled room in Blender and renders it with Cycles.
#
# Run through render_rooms.py, or by hand:
#   blender -b --factory-startup --python tools/scene/blender_scene.py -- \
#       --room tools/rooms/hotel-bathroom.json --looks tools/scene/looks.json \
#       --out /tmp/hotel-bathroom --samples 256 --threads 10
#
# The room description (dimensions, fixtures) comes from the shared room file; everything
# purely visual (tile sizes and colours, lights, camera, where each fixture stands) comes
# from looks.json. Coordinates: x across the room, y away from the camera wall, z up, metres,
# origin in the floor corner at the camera's left.

import argparse
import json
import math
import os
import sys

import bmesh
import bpy
from mathutils import Vector


# ---------------------------------------------------------------------------------------------
# Room description

def room_dimensions(room):
    """Inner width (x), depth (y) and height (z) in metres from the shared room file."""
    for key in ("dimensions", "size", "inner_dimensions", "innerDimensions"):
        d = room.get(key)
        if isinstance(d, (list, tuple)) and len(d) == 3:
            return [float(v) for v in d]
        if isinstance(d, dict):
            w = d.get("width", d.get("x"))
            l = d.get("length", d.get("depth", d.get("y")))
            h = d.get("height", d.get("z"))
            if None not in (w, l, h):
                return [float(w), float(l), float(h)]
    w = room.get("width", room.get("x"))
    l = room.get("length", room.get("depth", room.get("y")))
    h = room.get("height", room.get("z"))
    if None in (w, l, h):
        raise SystemExit("room file has no dimensions")
    return [float(w), float(l), float(h)]


def fixture_kinds(room):
    """The kinds of fixture the shared room file lists (lower-case words)."""
    kinds = []
    for f in room.get("fixtures", []):
        if isinstance(f, str):
            kinds.append(f.lower())
        elif isinstance(f, dict):
            for key in ("kind", "type", "name", "id"):
                if isinstance(f.get(key), str):
                    kinds.append(f[key].lower())
                    break
    return kinds


# ---------------------------------------------------------------------------------------------
# Materials

def rgb(c):
    return (c[0], c[1], c[2], 1.0)


def empty_material(name):
    """A node material with nothing but its output node."""
    m = bpy.data.materials.new(name)
    m.use_nodes = True
    nt = m.node_tree
    for n in list(nt.nodes):
        nt.nodes.remove(n)
    out = nt.nodes.new("ShaderNodeOutputMaterial")
    return m, nt, out


def new_material(name):
    m, nt, out = empty_material(name)
    bsdf = nt.nodes.new("ShaderNodeBsdfPrincipled")
    nt.links.new(bsdf.outputs["BSDF"], out.inputs["Surface"])
    return m, nt, bsdf


def noise_node(nt, scale, detail=3.0, coords="Object"):
    tc = nt.nodes.new("ShaderNodeTexCoord")
    noise = nt.nodes.new("ShaderNodeTexNoise")
    noise.inputs["Scale"].default_value = scale
    noise.inputs["Detail"].default_value = detail
    nt.links.new(tc.outputs[coords], noise.inputs["Vector"])
    return noise


def math_node(nt, operation, *inputs, clamp=False):
    """A math node's output. Each input is a number (its value) or a socket (linked to it)."""
    node = nt.nodes.new("ShaderNodeMath")
    node.operation = operation
    node.use_clamp = clamp
    for socket, value in zip(node.inputs, inputs):
        if isinstance(value, (int, float)):
            socket.default_value = value
        else:
            nt.links.new(value, socket)
    return node.outputs["Value"]


def varied(nt, value, spread, scale, detail=3.0):
    """value +- spread/2, driven by a noise field (so no surface has one flat roughness)."""
    noise = noise_node(nt, scale, detail)
    ramp = nt.nodes.new("ShaderNodeMapRange")
    ramp.inputs["From Min"].default_value = 0.3
    ramp.inputs["From Max"].default_value = 0.7
    ramp.inputs["To Min"].default_value = max(0.0, value - spread / 2)
    ramp.inputs["To Max"].default_value = value + spread / 2
    nt.links.new(noise.outputs["Fac"], ramp.inputs["Value"])
    return ramp.outputs["Result"]


def mottled(nt, colour, amount, scale):
    """A colour that drifts a little darker and lighter over the surface."""
    noise = noise_node(nt, scale, 4.0)
    mix = nt.nodes.new("ShaderNodeMixRGB")
    mix.blend_type = "MIX"
    nt.links.new(noise.outputs["Fac"], mix.inputs["Fac"])
    mix.inputs["Color1"].default_value = rgb([x * (1 - amount) for x in colour])
    mix.inputs["Color2"].default_value = rgb([min(1.0, x * (1 + amount)) for x in colour])
    return mix.outputs["Color"]


def plain_material(name, colour, roughness=0.5, metallic=0.0, specular=0.5, sheen=0.0,
                   clearcoat=0.0, noise_bump=0.0, noise_scale=200.0, rough_spread=None,
                   rough_scale=8.0, mottle=0.0, mottle_scale=3.0):
    m, nt, bsdf = new_material(name)
    bsdf.inputs["Base Color"].default_value = rgb(colour)
    bsdf.inputs["Roughness"].default_value = roughness
    bsdf.inputs["Metallic"].default_value = metallic
    bsdf.inputs["Specular"].default_value = specular
    bsdf.inputs["Sheen"].default_value = sheen
    bsdf.inputs["Clearcoat"].default_value = clearcoat
    spread = roughness * 0.6 if rough_spread is None else rough_spread
    if spread > 0:
        nt.links.new(varied(nt, roughness, spread, rough_scale), bsdf.inputs["Roughness"])
    if mottle > 0:
        nt.links.new(mottled(nt, colour, mottle, mottle_scale), bsdf.inputs["Base Color"])
    if noise_bump > 0:
        noise = noise_node(nt, noise_scale, 4.0)
        bump = nt.nodes.new("ShaderNodeBump")
        bump.inputs["Strength"].default_value = noise_bump
        bump.inputs["Distance"].default_value = 0.002
        nt.links.new(noise.outputs["Fac"], bump.inputs["Height"])
        nt.links.new(bump.outputs["Normal"], bsdf.inputs["Normal"])
    return m


def curtain_material(colour, sheer):
    """Cotton waffle weave: matte with a soft sheen, a fine cell pattern in relief, and some
    light coming through where the curtain is lit from behind."""
    m, nt, out = empty_material("curtain")
    bsdf = nt.nodes.new("ShaderNodeBsdfPrincipled")
    bsdf.inputs["Base Color"].default_value = rgb(colour)
    nt.links.new(mottled(nt, colour, 0.03, 6.0), bsdf.inputs["Base Color"])
    nt.links.new(varied(nt, 0.85, 0.1, 10.0), bsdf.inputs["Roughness"])
    bsdf.inputs["Sheen"].default_value = 0.8
    bsdf.inputs["Specular"].default_value = 0.25
    tc = nt.nodes.new("ShaderNodeTexCoord")
    weave = nt.nodes.new("ShaderNodeTexWave")
    weave.wave_type = "BANDS"
    weave.bands_direction = "DIAGONAL"
    weave.inputs["Scale"].default_value = 90.0
    weave.inputs["Distortion"].default_value = 0.5
    nt.links.new(tc.outputs["Object"], weave.inputs["Vector"])
    bump = nt.nodes.new("ShaderNodeBump")
    bump.inputs["Strength"].default_value = 0.25
    bump.inputs["Distance"].default_value = 0.001
    nt.links.new(weave.outputs["Fac"], bump.inputs["Height"])
    nt.links.new(bump.outputs["Normal"], bsdf.inputs["Normal"])
    through = nt.nodes.new("ShaderNodeBsdfTranslucent")
    through.inputs["Color"].default_value = rgb(colour)
    nt.links.new(bump.outputs["Normal"], through.inputs["Normal"])
    mix = nt.nodes.new("ShaderNodeMixShader")
    mix.inputs["Fac"].default_value = sheer
    nt.links.new(bsdf.outputs["BSDF"], mix.inputs[1])
    nt.links.new(through.outputs["BSDF"], mix.inputs[2])
    nt.links.new(mix.outputs["Shader"], out.inputs["Surface"])
    return m


def emission_material(name, colour, strength):
    m, nt, out = empty_material(name)
    em = nt.nodes.new("ShaderNodeEmission")
    em.inputs["Color"].default_value = rgb(colour)
    em.inputs["Strength"].default_value = strength
    nt.links.new(em.outputs["Emission"], out.inputs["Surface"])
    return m


def tile_material(name, spec):
    """Glazed tiles with recessed grout: a brick pattern in UV space (UVs are in metres)."""
    m, nt, bsdf = new_material(name)
    tc = nt.nodes.new("ShaderNodeTexCoord")
    mapping = nt.nodes.new("ShaderNodeMapping")
    mapping.inputs["Location"].default_value = (spec.get("shift", [0, 0])[0],
                                                spec.get("shift", [0, 0])[1], 0)
    nt.links.new(tc.outputs["UV"], mapping.inputs["Vector"])

    brick = nt.nodes.new("ShaderNodeTexBrick")
    brick.offset = spec.get("offset", 0.0)
    brick.offset_frequency = 2
    brick.squash = 1.0
    brick.squash_frequency = 1
    tw, th = spec["tile"]
    brick.inputs["Scale"].default_value = 1.0
    brick.inputs["Brick Width"].default_value = tw
    brick.inputs["Row Height"].default_value = th
    brick.inputs["Mortar Size"].default_value = spec.get("grout_width", 0.003)
    brick.inputs["Mortar Smooth"].default_value = 0.35
    brick.inputs["Bias"].default_value = 0.0
    c = spec["colour"]
    v = spec.get("variation", 0.03)
    brick.inputs["Color1"].default_value = rgb([max(0, x * (1 - v)) for x in c])
    brick.inputs["Color2"].default_value = rgb([min(1, x * (1 + v)) for x in c])
    brick.inputs["Mortar"].default_value = rgb(spec["grout"])
    nt.links.new(mapping.outputs["Vector"], brick.inputs["Vector"])

    colour_out = brick.outputs["Color"]
    second = spec.get("checker")
    if second:
        # Two-colour floors: every other tile in the second colour, grout kept on top.
        checker = nt.nodes.new("ShaderNodeTexChecker")
        checker.inputs["Scale"].default_value = 1.0
        checker.inputs["Color1"].default_value = rgb(c)
        checker.inputs["Color2"].default_value = rgb(second)
        scale = nt.nodes.new("ShaderNodeMapping")
        scale.inputs["Scale"].default_value = (1.0 / tw, 1.0 / th, 1.0)
        # Keep z off the cell boundary so the pattern never flickers.
        scale.inputs["Location"].default_value = (0, 0, 0.5)
        nt.links.new(mapping.outputs["Vector"], scale.inputs["Vector"])
        nt.links.new(scale.outputs["Vector"], checker.inputs["Vector"])
        mix = nt.nodes.new("ShaderNodeMixRGB")
        nt.links.new(brick.outputs["Fac"], mix.inputs["Fac"])
        nt.links.new(checker.outputs["Color"], mix.inputs["Color1"])
        mix.inputs["Color2"].default_value = rgb(spec["grout"])
        colour_out = mix.outputs["Color"]
    # Colour drift over the wall (glaze batches, light soiling) and dirt that gathers in the grout
    # and in the corners where surfaces meet.
    drift = noise_node(nt, 1.5, 3.0)
    drift_mix = nt.nodes.new("ShaderNodeMixRGB")
    drift_mix.blend_type = "MULTIPLY"
    drift_mix.inputs["Fac"].default_value = 1.0
    drift_ramp = nt.nodes.new("ShaderNodeMapRange")
    drift_ramp.inputs["To Min"].default_value = 1.0 - spec.get("drift", 0.06)
    drift_ramp.inputs["To Max"].default_value = 1.0 + spec.get("drift", 0.06) * 0.5
    nt.links.new(drift.outputs["Fac"], drift_ramp.inputs["Value"])
    drift_rgb = nt.nodes.new("ShaderNodeCombineColor")
    for k in ("Red", "Green", "Blue"):
        nt.links.new(drift_ramp.outputs["Result"], drift_rgb.inputs[k])
    nt.links.new(colour_out, drift_mix.inputs["Color1"])
    nt.links.new(drift_rgb.outputs["Color"], drift_mix.inputs["Color2"])
    colour_out = drift_mix.outputs["Color"]

    dirt_amount = spec.get("dirt", 0.3)
    if dirt_amount > 0:
        ao = nt.nodes.new("ShaderNodeAmbientOcclusion")
        ao.samples = 4
        ao.inputs["Distance"].default_value = 0.12
        speck = noise_node(nt, 45.0, 4.0)
        # dirt = mortar * speckle + corner occlusion
        grout_dirt = math_node(nt, "MULTIPLY", brick.outputs["Fac"], speck.outputs["Fac"])
        corner = math_node(nt, "SUBTRACT", 1.0, ao.outputs["AO"])
        dirt = math_node(nt, "MULTIPLY_ADD", corner, 0.8, grout_dirt)
        dirt_fac = math_node(nt, "MULTIPLY", dirt, dirt_amount, clamp=True)
        soil = nt.nodes.new("ShaderNodeMixRGB")
        soil.blend_type = "MULTIPLY"
        nt.links.new(dirt_fac, soil.inputs["Fac"])
        nt.links.new(colour_out, soil.inputs["Color1"])
        soil.inputs["Color2"].default_value = rgb(spec.get("dirt_colour", [0.45, 0.38, 0.3]))
        colour_out = soil.outputs["Color"]
    nt.links.new(colour_out, bsdf.inputs["Base Color"])

    # Grout is matte, the glaze glossy; the glaze's gloss varies from tile to tile and over
    # each tile, so reflections break up as on real tiles.
    glaze = varied(nt, spec.get("roughness", 0.12), spec.get("roughness", 0.12) * 1.2, 4.0, 4.0)
    rough = nt.nodes.new("ShaderNodeMixRGB")
    rough.blend_type = "MIX"
    nt.links.new(brick.outputs["Fac"], rough.inputs["Fac"])
    nt.links.new(glaze, rough.inputs["Color1"])
    rough.inputs["Color2"].default_value = (0.9, 0.9, 0.9, 1)
    # A second copy of the pattern in black to white gives each tile a random number.
    pick = nt.nodes.new("ShaderNodeTexBrick")
    for attr in ("offset", "offset_frequency", "squash", "squash_frequency"):
        setattr(pick, attr, getattr(brick, attr))
    for k in ("Scale", "Brick Width", "Row Height", "Mortar Size", "Bias"):
        pick.inputs[k].default_value = brick.inputs[k].default_value
    pick.inputs["Mortar Smooth"].default_value = 0.0
    pick.inputs["Color1"].default_value = (0, 0, 0, 1)
    pick.inputs["Color2"].default_value = (1, 1, 1, 1)
    pick.inputs["Mortar"].default_value = (0.5, 0.5, 0.5, 1)
    nt.links.new(mapping.outputs["Vector"], pick.inputs["Vector"])
    sep = nt.nodes.new("ShaderNodeSeparateColor")
    nt.links.new(pick.outputs["Color"], sep.inputs["Color"])
    per_tile = math_node(nt, "MULTIPLY_ADD", sep.outputs["Red"], spec.get("roughness", 0.12) * 0.8,
                         rough.outputs["Color"], clamp=True)
    nt.links.new(per_tile, bsdf.inputs["Roughness"])

    # Grout recessed below the glaze, whose face is not quite flat.
    wave = noise_node(nt, 7.0, 2.0)
    height = math_node(nt, "MULTIPLY_ADD", wave.outputs["Fac"], 0.04,
                       math_node(nt, "SUBTRACT", 1.0, brick.outputs["Fac"]))
    bump = nt.nodes.new("ShaderNodeBump")
    bump.inputs["Strength"].default_value = spec.get("grout_depth", 0.9)
    bump.inputs["Distance"].default_value = 0.0025
    nt.links.new(height, bump.inputs["Height"])
    nt.links.new(bump.outputs["Normal"], bsdf.inputs["Normal"])
    bsdf.inputs["Specular"].default_value = 0.5
    bsdf.inputs["Clearcoat"].default_value = spec.get("clearcoat", 0.25)
    bsdf.inputs["Clearcoat Roughness"].default_value = 0.04
    # The clear glaze follows the grout's dip but not the glaze's waviness.
    nt.links.new(bump.outputs["Normal"], bsdf.inputs["Clearcoat Normal"])
    return m


# ---------------------------------------------------------------------------------------------
# Geometry helpers

def link(obj):
    bpy.context.scene.collection.objects.link(obj)
    return obj


def smooth(obj):
    for p in obj.data.polygons:
        p.use_smooth = True
    obj.data.use_auto_smooth = True
    obj.data.auto_smooth_angle = math.radians(35)


def quad(name, origin, u, v, mat, uv_origin=(0.0, 0.0)):
    """A rectangle origin + a*u + b*v, with UVs in metres (for the tile pattern)."""
    o, u, v = Vector(origin), Vector(u), Vector(v)
    mesh = bpy.data.meshes.new(name)
    bm = bmesh.new()
    verts = [bm.verts.new(p) for p in (o, o + u, o + u + v, o + v)]
    face = bm.faces.new(verts)
    uv_layer = bm.loops.layers.uv.new("UVMap")
    lu, lv = u.length, v.length
    for loop, (a, b) in zip(face.loops, ((0, 0), (lu, 0), (lu, lv), (0, lv))):
        loop[uv_layer].uv = (a + uv_origin[0], b + uv_origin[1])
    bm.to_mesh(mesh)
    bm.free()
    obj = link(bpy.data.objects.new(name, mesh))
    obj.data.materials.append(mat)
    return obj


def box(name, centre, size, mat, bevel=0.004, segments=3, rot=0.0):
    mesh = bpy.data.meshes.new(name)
    bm = bmesh.new()
    bmesh.ops.create_cube(bm, size=1.0)
    for vtx in bm.verts:
        vtx.co = Vector((vtx.co.x * size[0], vtx.co.y * size[1], vtx.co.z * size[2]))
    bm.to_mesh(mesh)
    bm.free()
    obj = link(bpy.data.objects.new(name, mesh))
    obj.location = centre
    obj.rotation_euler = (0, 0, rot)
    obj.data.materials.append(mat)
    if bevel > 0:
        mod = obj.modifiers.new("bevel", "BEVEL")
        mod.width = bevel
        mod.segments = segments
        mod.limit_method = "NONE"
        mod.harden_normals = True
    smooth(obj)
    return obj


def cylinder(name, p0, p1, radius, mat, vertices=32):
    p0, p1 = Vector(p0), Vector(p1)
    d = p1 - p0
    mesh = bpy.data.meshes.new(name)
    bm = bmesh.new()
    bmesh.ops.create_cone(bm, cap_ends=True, segments=vertices, radius1=radius, radius2=radius,
                          depth=d.length)
    bm.to_mesh(mesh)
    bm.free()
    obj = link(bpy.data.objects.new(name, mesh))
    obj.location = (p0 + p1) / 2
    obj.rotation_mode = "QUATERNION"
    obj.rotation_quaternion = Vector((0, 0, 1)).rotation_difference(d.normalized())
    obj.data.materials.append(mat)
    smooth(obj)
    return obj


def sphere(name, centre, radius, mat, scale=(1, 1, 1)):
    mesh = bpy.data.meshes.new(name)
    bm = bmesh.new()
    bmesh.ops.create_uvsphere(bm, u_segments=32, v_segments=16, radius=radius)
    bm.to_mesh(mesh)
    bm.free()
    obj = link(bpy.data.objects.new(name, mesh))
    obj.location = centre
    obj.scale = scale
    obj.data.materials.append(mat)
    for p in obj.data.polygons:
        p.use_smooth = True
    return obj


def superellipse(a, b, n, theta):
    c, s = math.cos(theta), math.sin(theta)
    x = a * math.copysign(abs(c) ** (2.0 / n), c)
    y = b * math.copysign(abs(s) ** (2.0 / n), s)
    return x, y


def loft(name, rings, centre, mat, n=4.0, points=96, close_last=True, close_first=False,
         subdivide=1, rot=0.0):
    """A shell through rings of (half width, half depth, z) superellipses, in order.
    n = 2 gives ellipses, larger n squarer corners. Closing caps the first or last ring."""
    mesh = bpy.data.meshes.new(name)
    bm = bmesh.new()
    loops = []
    for ring in rings:
        a, b, z = ring[0], ring[1], ring[2]
        ring_n = ring[3] if len(ring) > 3 else n
        loops.append([bm.verts.new((*superellipse(a, b, ring_n, 2 * math.pi * i / points), z))
                      for i in range(points)])
    for r0, r1 in zip(loops, loops[1:]):
        for i in range(points):
            j = (i + 1) % points
            bm.faces.new((r0[i], r0[j], r1[j], r1[i]))
    if close_last:
        bm.faces.new(list(reversed(loops[-1])))
    if close_first:
        bm.faces.new(loops[0])
    bmesh.ops.recalc_face_normals(bm, faces=bm.faces)
    bm.to_mesh(mesh)
    bm.free()
    obj = link(bpy.data.objects.new(name, mesh))
    obj.location = centre
    obj.rotation_euler = (0, 0, rot)
    obj.data.materials.append(mat)
    for p in obj.data.polygons:
        p.use_smooth = True
    if subdivide:
        mod = obj.modifiers.new("subsurf", "SUBSURF")
        mod.levels = subdivide
        mod.render_levels = subdivide
    return obj


def area_light(name, location, size, colour, power, rotation=(0, 0, 0), shape="RECTANGLE"):
    data = bpy.data.lights.new(name, "AREA")
    data.shape = shape
    data.size = size[0]
    data.size_y = size[1]
    data.color = colour
    data.energy = power
    obj = link(bpy.data.objects.new(name, data))
    obj.location = location
    obj.rotation_euler = [math.radians(r) for r in rotation]
    return obj


def point_light(name, location, colour, power, radius=0.05):
    data = bpy.data.lights.new(name, "POINT")
    data.color = colour
    data.energy = power
    data.shadow_soft_size = radius
    obj = link(bpy.data.objects.new(name, data))
    obj.location = location
    return obj


# ---------------------------------------------------------------------------------------------
# Shell: tiled walls, floor and ceiling

def build_shell(W, L, H, looks, mats):
    wall = mats["wall"]
    upper = mats.get("upper")
    dado = looks.get("dado_height", H + 1)
    floor = mats["floor"]
    # Floor and ceiling.
    quad("floor", (0, 0, 0), (W, 0, 0), (0, L, 0), floor)
    quad("ceiling", (0, L, H), (W, 0, 0), (0, -L, 0), mats["ceiling"])

    def wall_pair(name, origin, along, length):
        o = Vector(origin)
        a = Vector(along).normalized() * length
        top = min(dado, H)
        quad(name, o, a, (0, 0, top), wall)
        if top < H:
            quad(name + "-upper", o + Vector((0, 0, top)), a, (0, 0, H - top), upper or wall)

    # Each wall's pattern starts in a corner so the grout meets cleanly at the corners.
    wall_pair("wall-back", (0, L, 0), (1, 0, 0), W)
    wall_pair("wall-left", (0, 0, 0), (0, 1, 0), L)
    wall_pair("wall-right", (W, L, 0), (0, -1, 0), L)
    wall_pair("wall-front", (W, 0, 0), (-1, 0, 0), W)
    if dado < H:
        # A capping strip on top of the tiles.
        cap = mats["trim"]
        t = 0.018
        box("cap-back", (W / 2, L - t / 2, dado), (W, t, 0.03), cap, bevel=0.004)
        box("cap-left", (t / 2, L / 2, dado), (t, L, 0.03), cap, bevel=0.004)
        box("cap-right", (W - t / 2, L / 2, dado), (t, L, 0.03), cap, bevel=0.004)
        box("cap-front", (W / 2, t / 2, dado), (W, t, 0.03), cap, bevel=0.004)


# ---------------------------------------------------------------------------------------------
# Fixtures. Each fixture of the room file is a box (min, max corners) with a kind; the builders
# below model the thing inside its box, in a frame standing on the wall it backs onto.

class Frame:
    """Local axes of a fixture: x along its wall (centred on the box), y from the wall into
    the room, z up (world height)."""

    def __init__(self, lo, hi, W, L, prefer=None):
        lo, hi = Vector(lo), Vector(hi)
        eps = 0.035
        touching = []
        if lo.x <= eps:
            touching.append("left")
        if hi.x >= W - eps:
            touching.append("right")
        if hi.y >= L - eps:
            touching.append("back")
        if lo.y <= eps:
            touching.append("front")
        if prefer in touching:
            wall = prefer
        elif len(touching) > 1:
            # A fixture in a corner backs onto the wall along its longer side.
            along_x = (hi.x - lo.x) >= (hi.y - lo.y)
            pick = [t for t in touching if (t in ("back", "front")) == along_x]
            wall = pick[0] if pick else touching[0]
        elif touching:
            wall = touching[0]
        else:
            wall = "back"
        self.wall = wall
        normals = {"left": (1, 0), "right": (-1, 0), "back": (0, -1), "front": (0, 1)}
        nx, ny = normals[wall]
        self.n = Vector((nx, ny, 0))
        self.t = Vector((ny, -nx, 0))
        self.angle = math.atan2(-nx, ny)
        centre = (lo + hi) / 2
        if wall == "left":
            base = Vector((0.0, centre.y, 0))
        elif wall == "right":
            base = Vector((W, centre.y, 0))
        elif wall == "back":
            base = Vector((centre.x, L, 0))
        else:
            base = Vector((centre.x, 0.0, 0))
        self.origin = base
        size = hi - lo
        self.w = abs(size.dot(self.t))
        self.d = abs(size.dot(self.n))
        # Distance of the box from its wall (a fixture may stand off the wall).
        near = lo if wall in ("left", "front") else hi
        self.off = abs((near - base).dot(self.n))
        self.z0, self.z1 = lo.z, hi.z

    def p(self, x, y, z):
        return self.origin + self.t * x + self.n * y + Vector((0, 0, z))


def f_box(fr, name, centre, size, mat, bevel=0.004, segments=3):
    return box(name, fr.p(*centre), size, mat, bevel=bevel, segments=segments, rot=fr.angle)


def f_loft(fr, name, rings, centre, mat, **kw):
    return loft(name, rings, fr.p(*centre), mat, rot=fr.angle, **kw)


def f_cyl(fr, name, p0, p1, r, mat, vertices=32):
    return cylinder(name, fr.p(*p0), fr.p(*p1), r, mat, vertices)


def fabric(name, colour, bump=0.6):
    return plain_material(name, colour, roughness=0.92, rough_spread=0.08, sheen=1.0, specular=0.2,
                          noise_bump=bump, noise_scale=420, mottle=0.04, mottle_scale=18.0)


class Waves:
    """A sum of sines with random wavelengths and phases: the irregular rhythm of real folds."""

    def __init__(self, seed, shortest, longest, count=5):
        import random
        rnd = random.Random(seed)
        self.terms = []
        for k in range(count):
            lam = shortest * (longest / shortest) ** (k / max(1, count - 1))
            lam *= rnd.uniform(0.8, 1.25)
            self.terms.append((2 * math.pi / lam, rnd.uniform(0, 2 * math.pi),
                               rnd.uniform(0.5, 1.0) * (lam / longest) ** 0.5,
                               rnd.uniform(-0.6, 0.6)))
        self.norm = sum(t[2] for t in self.terms)

    def __call__(self, x, t=0.0):
        return sum(a * math.sin(k * x + ph + drift * t * 2 * math.pi)
                   for k, ph, a, drift in self.terms) / self.norm


def sheet(name, grid, mat, thickness=0.004, subdivide=1):
    """A cloth sheet from a grid of points (rows of equal length), given a thickness and
    smoothed: towels, curtains."""
    mesh = bpy.data.meshes.new(name)
    bm = bmesh.new()
    rows = [[bm.verts.new(p) for p in row] for row in grid]
    uv_layer = bm.loops.layers.uv.new("UVMap")
    for j in range(len(rows) - 1):
        for i in range(len(rows[j]) - 1):
            face = bm.faces.new((rows[j][i], rows[j][i + 1], rows[j + 1][i + 1], rows[j + 1][i]))
            for loop, (a, b) in zip(face.loops, ((i, j), (i + 1, j), (i + 1, j + 1), (i, j + 1))):
                loop[uv_layer].uv = (a / 40.0, b / 40.0)
    bm.to_mesh(mesh)
    bm.free()
    obj = link(bpy.data.objects.new(name, mesh))
    obj.data.materials.append(mat)
    for poly in obj.data.polygons:
        poly.use_smooth = True
    solid = obj.modifiers.new("thickness", "SOLIDIFY")
    solid.thickness = thickness
    solid.offset = 0.0
    if subdivide:
        sub = obj.modifiers.new("subsurf", "SUBSURF")
        sub.levels = subdivide
        sub.render_levels = subdivide
    return obj


def draped_towel(fr, name, x0, x1, y_bar, z_bar, r_bar, front, back, mat, seed, thickness=0.006):
    """A towel hung over a bar: it runs down the wall side (back), over the bar and down the
    room side (front), with irregular folds that grow towards the hems, hems that are not
    quite level and edges that curl a little."""
    waves = Waves(seed, 0.03, 0.16)
    hem = Waves(seed + 7, 0.08, 0.3, 3)
    r = r_bar + thickness * 0.6
    # Path in the frame's (y, z) plane: up the back, round the bar, down the front.
    path = []
    nb, na, nf = 22, 12, 30
    for j in range(nb):
        t = 1 - j / nb
        path.append((y_bar - r, z_bar - back * t, -1.0, 0.0, back * t))
    for j in range(na + 1):
        a = math.pi * (1 - j / na)
        path.append((y_bar + r * math.cos(a), z_bar + r * math.sin(a), math.cos(a), math.sin(a), 0.0))
    for j in range(1, nf + 1):
        t = j / nf
        path.append((y_bar + r, z_bar - front * t, 1.0, 0.0, front * t))
    cols = 40
    grid = []
    for (y, z, ny, nz, hang) in path:
        row = []
        for i in range(cols + 1):
            u = i / cols
            x = x0 + u * (x1 - x0)
            reach = hang / max(front, back)
            # Folds deepen away from the bar; the hem sags or lifts a little across the width.
            depth = 0.006 + 0.018 * reach ** 1.2
            off = depth * waves(x * 1.0, reach)
            curl = 0.01 * reach * (abs(2 * u - 1) ** 6)
            zz = z - (hem(x) * 0.02 + 0.01) * reach ** 2
            row.append(fr.p(x, y + ny * (off + curl) + (0.004 * reach if ny > 0 else -0.002 * reach),
                            zz + nz * off))
        grid.append(row)
    return sheet(name, grid, mat, thickness=thickness)


def smoothstep(e0, e1, x):
    t = min(1.0, max(0.0, (x - e0) / (e1 - e0)))
    return t * t * (3 - 2 * t)


def curtain_sheet(name, lo, hi, mat, seed, gather_right=True):
    """A shower curtain hanging from its rings: deep, irregular folds, tighter where the
    curtain is gathered, swinging out a little towards its hem."""
    along_x = (hi.x - lo.x) >= (hi.y - lo.y)
    length = (hi.x - lo.x) if along_x else (hi.y - lo.y)
    top, bottom = hi.z - 0.01, lo.z - 0.14
    tuck = 0.1
    folds = Waves(seed, 0.07, 0.24, 6)
    depth_drift = Waves(seed + 1, 0.3, 0.9, 3)
    sway = Waves(seed + 3, 0.5, 1.4, 3)
    hem = Waves(seed + 5, 0.1, 0.4, 3)
    cols, rows = 260, 70
    grid = []
    for j in range(rows + 1):
        v = j / rows                      # 0 top .. 1 bottom
        row = []
        for i in range(cols + 1):
            u = i / cols
            # The fold rhythm runs faster towards the gathered end.
            g = u if gather_right else 1 - u
            phase = length * (u + 0.35 * g * g)
            depth = 0.03 + 0.015 * depth_drift(phase)
            depth *= 0.6 + 0.4 * min(1.0, v * 4)      # pinned between the rings at the top
            off = depth * folds(phase, v * 0.12) + 0.05 * v * v * sway(u * length)
            z = top - v * (top - bottom) + (hem(u * length) * 0.012 + 0.006) * v ** 6
            # Below the rim the curtain falls inside the bath, as it is hung to keep water in.
            inside = tuck * smoothstep(0.6, 0.88, v)
            a = lo.x + u * (hi.x - lo.x) if along_x else (lo.x + hi.x) / 2 + off + inside
            b = (lo.y + hi.y) / 2 + off + inside if along_x else lo.y + u * (hi.y - lo.y)
            row.append((a, b, z))
        grid.append(row)
    return sheet(name, grid, mat, thickness=0.003)


def tap(fr, name, x, y, z, reach, height, mats):
    """A mixer tap standing at (x, y, z) with its spout reaching into the room."""
    chrome = mats["chrome"]
    f_cyl(fr, name + "-base", (x, y, z), (x, y, z + 0.012), 0.028, chrome)
    f_cyl(fr, name + "-column", (x, y, z), (x, y, z + height), 0.019, chrome)
    sphere(name + "-elbow", fr.p(x, y, z + height), 0.02, chrome)
    f_cyl(fr, name + "-spout", (x, y, z + height), (x, y + reach, z + height), 0.013, chrome)
    f_cyl(fr, name + "-nozzle", (x, y + reach, z + height), (x, y + reach, z + height - 0.025),
          0.013, chrome)
    f_cyl(fr, name + "-lever", (x, y, z + height + 0.015), (x, y - 0.08, z + height + 0.05), 0.007,
          chrome)


def basin_bowl(fr, name, x, y, z, a, b, depth, mat, outer_drop=0.0, n=2.4):
    """A basin bowl with a rounded rim at height z; outer_drop > 0 makes the outside go down
    (a wall-hung or pedestal basin), otherwise it is a vessel sitting on a top."""
    rings = []
    if outer_drop > 0:
        rings += [(a * 0.55, b * 0.5, z - outer_drop, n), (a * 0.92, b * 0.9, z - outer_drop * 0.5, n)]
    else:
        rings += [(a * 0.6, b * 0.6, z - depth * 0.98, n), (a * 0.93, b * 0.93, z - depth * 0.6, n)]
    rings += [
        (a, b, z - 0.012, n),
        (a * 0.995, b * 0.995, z, n),
        (a - 0.018, b - 0.018, z - 0.004, n),
        (a - 0.03, b - 0.03, z - depth * 0.35, n),
        (a * 0.55, b * 0.55, z - depth * 0.85, 2.2),
        (a * 0.1, b * 0.1, z - depth, 2.0),
    ]
    f_loft(fr, name, rings, (x, y, 0), mat, n=n)
    f_cyl(fr, name + "-drain", (x, y, z - depth + 0.002), (x, y, z - depth + 0.006), a * 0.1 + 0.01,
          mat_chrome[0])


mat_chrome = [None]


def build_washbasin(f, fr, W, L, H, mats, looks, room):
    note = (f.get("note") or "").lower()
    name = (f.get("name") or "").lower()
    ceramic = mats["ceramic"]
    if "cabinet" in note or name == "vanity":
        # Vanity: a stone top on a floating cabinet.
        top = fr.z1
        depth = fr.d
        f_box(fr, "counter", (0, depth / 2, top - 0.025), (fr.w, depth, 0.05), mats["stone"],
              bevel=0.005)
        f_box(fr, "vanity", (0, depth / 2 - 0.01, top - 0.05 - 0.22),
              (fr.w - 0.03, depth - 0.05, 0.44), mats["wood"], bevel=0.004)
        f_box(fr, "vanity-joint", (0, depth - 0.035, top - 0.27), (0.004, 0.01, 0.4), mats["shadow"],
              bevel=0)
        for sx in (-1, 1):
            f_cyl(fr, "vanity-pull", (sx * 0.06, depth - 0.03, top - 0.12),
                  (sx * 0.06, depth - 0.01, top - 0.12), 0.006, mats["chrome"])
        return
    if "pedestal" in note:
        top = fr.z1
        a, b = fr.w / 2, fr.d * 0.48
        basin_bowl(fr, "basin", 0, fr.d * 0.5, top, a, b, 0.14, ceramic, outer_drop=0.2, n=3.0)
        f_loft(fr, "pedestal", [(0.09, 0.07, 0.0, 2.5), (0.075, 0.06, 0.05, 2.5),
                                (0.07, 0.06, top - 0.3, 2.5), (0.11, 0.1, top - 0.18, 2.5)],
               (0, fr.d * 0.4, 0), ceramic, close_first=True)
        tap(fr, "basin-tap", 0, 0.06, top, 0.12, 0.16, mats)
        f_box(fr, "soap", (-a * 0.6, 0.07, top + 0.012), (0.09, 0.06, 0.024), ceramic, bevel=0.008)
        return
    if "wall-hung" in note:
        top = fr.z1
        a, b = fr.w / 2, fr.d * 0.5
        f_box(fr, "basin-body", (0, b * 0.55, top - 0.1), (fr.w * 0.98, b * 1.1, 0.2), ceramic,
              bevel=0.05)
        basin_bowl(fr, "basin", 0, b * 1.05, top, a * 0.98, b * 0.95, 0.13, ceramic,
                   outer_drop=0.16, n=4.0)
        tap(fr, "basin-tap", 0, 0.06, top, 0.13, 0.14, mats)
        f_cyl(fr, "trap", (0, b, top - 0.16), (0, 0.0, top - 0.34), 0.018, mats["chrome"])
        return
    # A vessel basin on a top (the box of the basin itself).
    top = fr.z0 + 0.1
    a, b = fr.d * 0.46, fr.w * 0.36
    cx = fr.off + fr.d * 0.55
    basin_bowl(fr, "basin", 0, cx, fr.z1, b, a, fr.z1 - top + 0.002, ceramic)
    tap(fr, "basin-tap", 0, fr.off + 0.07, top, 0.15 + fr.d * 0.1, 0.26, mats)
    loft("bottle", [(0.028, 0.028, 0.0, 2), (0.03, 0.03, 0.01, 2), (0.03, 0.03, 0.13, 2),
                    (0.012, 0.012, 0.16, 2), (0.012, 0.012, 0.18, 2)],
         fr.p(-b - 0.12, fr.off + 0.08, top), mats["bottle"], close_first=True, subdivide=0)
    f_box(fr, "tumbler-tray", (b + 0.14, fr.off + 0.12, top + 0.006), (0.16, 0.1, 0.012),
          mats["stone"], bevel=0.003)
    for dx in (-0.035, 0.035):
        loft("tumbler", [(0.03, 0.03, 0.0, 2), (0.034, 0.034, 0.1, 2)],
             fr.p(b + 0.14 + dx, fr.off + 0.12, top + 0.012), mats["glass"], close_first=True,
             close_last=False, subdivide=0).visible_shadow = False


def build_mirror(f, fr, W, L, H, mats, looks, room):
    cz = (fr.z0 + fr.z1) / 2
    h = fr.z1 - fr.z0
    f_box(fr, "mirror", (0, 0.004, cz), (fr.w, 0.006, h), mats["mirror"], bevel=0.001)
    f_box(fr, "mirror-edge", (0, 0.001, cz), (fr.w + 0.006, 0.002, h + 0.006), mats["trim"],
          bevel=0)
    light = looks.get("mirror_light")
    if light:
        # A bar light over the mirror: a chrome body with an opal strip on its underside.
        glow = emission_material("mirror-light", light["colour"], light["strength"])
        f_box(fr, "mirror-light-body", (0, 0.03, fr.z1 + 0.06), (fr.w * 0.8, 0.05, 0.035),
              mats["chrome"], bevel=0.006)
        lamp_face(f_box(fr, "mirror-light", (0, 0.035, fr.z1 + 0.041), (fr.w * 0.76, 0.036, 0.004),
                        glow, bevel=0.001))
        for x in (-fr.w * 0.2, fr.w * 0.2):
            f_cyl(fr, "mirror-light-arm", (x, 0.0, fr.z1 + 0.06), (x, 0.01, fr.z1 + 0.06), 0.012,
                  mats["chrome"])
        lamp = area_light("mirror-light-lamp", fr.p(0, 0.035, fr.z1 + 0.038), (fr.w * 0.76, 0.036),
                          light["colour"], light.get("power", 25.0))  # faces down
        lamp.rotation_euler[2] = fr.angle


def build_bathtub(f, fr, W, L, H, mats, looks, room):
    ceramic = mats["ceramic"]
    a, b, top = fr.w / 2, fr.d / 2, fr.z1
    style = looks.get("tub_apron", "tile")
    # Tub shell: outer apron, rim, and the basin inside.
    f_loft(fr, "tub", [
        (a, b, 0.0, 10),
        (a, b, top - 0.02, 10),
        (a - 0.004, b - 0.004, top, 10),
        (a - 0.045, b - 0.045, top + 0.005, 8),
        (a - 0.07, b - 0.07, top - 0.02, 6),
        (a - 0.09, b - 0.085, top - 0.2, 4.5),
        (a - 0.15, b - 0.12, 0.1, 3.5),
        (a - 0.2, b - 0.16, 0.06, 3.0),
    ], (0, b, 0), ceramic, points=128)
    if style == "panel":
        pass
    f_box(fr, "water", (0, b, top - 0.2), (2 * a - 0.26, 2 * b - 0.24, 0.004), mats["water"],
          bevel=0).visible_shadow = False
    # Filler and overflow on the end wall side, spout over the water.
    end = a - 0.12 if looks.get("tap_end", "right") == "right" else -(a - 0.12)
    f_cyl(fr, "filler", (end, 0.0, top + 0.22), (end, 0.16, top + 0.22), 0.016, mats["chrome"])
    sphere("filler-elbow", fr.p(end, 0.16, top + 0.22), 0.018, mats["chrome"])
    f_cyl(fr, "filler-nozzle", (end, 0.16, top + 0.22), (end, 0.16, top + 0.17), 0.016,
          mats["chrome"])
    for dx in (-0.1, 0.1):
        f_cyl(fr, "filler-handle", (end + dx, 0.0, top + 0.34), (end + dx, 0.05, top + 0.34), 0.022,
              mats["chrome"])
        f_cyl(fr, "filler-handle-bar", (end + dx - 0.03, 0.05, top + 0.34),
              (end + dx + 0.03, 0.05, top + 0.34), 0.006, mats["chrome"])
    # A few bottles in the far corner of the rim.
    for i, c in enumerate(looks.get("bottle_colours", [[0.3, 0.5, 0.55], [0.92, 0.9, 0.86]])):
        bm = plain_material("tub-bottle-%d" % i, c, roughness=0.25)
        loft("tub-bottle-%d" % i, [(0.028, 0.028, 0.0, 2), (0.03, 0.03, 0.01, 2),
                                   (0.03, 0.03, 0.16 - 0.03 * i, 2),
                                   (0.012, 0.012, 0.19 - 0.03 * i, 2)],
             fr.p(-end + (0.07 * i if end > 0 else -0.07 * i), 0.035, top + 0.004), bm,
             close_first=True, subdivide=0)


def build_screen(f, fr, W, L, H, mats, looks, room):
    lo, hi = Vector(f["min"]), Vector(f["max"])
    if "curtain" in (f.get("material") or "") or "curtain" in (f.get("name") or ""):
        # A gathered fabric curtain drawn back to the wall: a row of soft folds.
        curtain = curtain_material(looks.get("curtain_colour", [0.86, 0.86, 0.83]),
                                   looks.get("curtain_sheer", 0.0))
        along_x = (hi.x - lo.x) >= (hi.y - lo.y)
        length = (hi.x - lo.x) if along_x else (hi.y - lo.y)
        gather_right = "from the right" in (f.get("note") or "")
        curtain_sheet("curtain", lo, hi, curtain, seed=31, gather_right=gather_right)
        folds = max(4, int(length / 0.09))
        for i in range(folds + 1):
            u = i / folds
            cx = lo.x + u * (hi.x - lo.x) if along_x else (lo.x + hi.x) / 2
            cy = (lo.y + hi.y) / 2 if along_x else lo.y + u * (hi.y - lo.y)
            cylinder("curtain-ring", (cx, cy, hi.z - 0.005), (cx, cy, hi.z + 0.035), 0.012,
                     mats["chrome"], vertices=12)
        return
    # A glass screen on the bath rim, hinged at the wall, with a polished top edge.
    centre = (lo + hi) / 2
    size = hi - lo
    # Thin clear glass hardly shadows: light passes it straight to the bath behind.
    box("screen", centre, (size.x, max(size.y, 0.008), size.z), mats["glass"],
        bevel=0.002).visible_shadow = False
    if size.x >= size.y:
        hinge_x = lo.x if lo.x < 0.05 else hi.x
        for z in (lo.z + 0.25, hi.z - 0.25):
            box("screen-hinge", (hinge_x + 0.025 * (1 if hinge_x < 0.05 else -1), centre.y, z),
                (0.05, 0.03, 0.07), mats["chrome"], bevel=0.004)
        box("screen-rail", (centre.x, centre.y, hi.z), (size.x, 0.014, 0.01), mats["chrome"],
            bevel=0.002)


def build_toilet(f, fr, W, L, H, mats, looks, room):
    ceramic = mats["ceramic"]
    seat = mats["seat"]
    top = 0.42
    d = fr.d
    hw = min(fr.w / 2, 0.19)
    cistern = fr.z1 > 0.6
    by = fr.off + d * 0.58
    a, b = hw * 0.95, d * 0.34
    f_loft(fr, "toilet-bowl", [
        (a * 0.6, b * 0.55, 0.0, 3),
        (a * 0.62, b * 0.58, 0.12, 3),
        (a * 0.9, b * 0.9, top - 0.12, 3),
        (a, b, top - 0.03, 3),
        (a * 0.985, b * 0.985, top, 3),
        (a * 0.72, b * 0.74, top - 0.01, 2.5),
        (a * 0.4, b * 0.45, top - 0.22, 2.2),
    ], (0, by, 0), ceramic, close_first=True)
    f_box(fr, "toilet-neck", (0, fr.off + d * 0.2, top * 0.5), (hw * 1.1, d * 0.4, top * 0.95),
          ceramic, bevel=0.05)
    f_loft(fr, "toilet-seat", [
        (a * 1.0, b * 1.0, top + 0.004, 3),
        (a * 1.02, b * 1.02, top + 0.018, 3),
        (a * 0.97, b * 0.97, top + 0.032, 3),
        (a * 0.7, b * 0.72, top + 0.028, 2.5),
        (a * 0.68, b * 0.7, top + 0.008, 2.5),
    ], (0, by, 0), seat, close_last=False)
    if cistern:
        cd = 0.18
        f_box(fr, "cistern", (0, fr.off + cd / 2, top + (fr.z1 - top) / 2),
              (hw * 2.0, cd, fr.z1 - top), ceramic, bevel=0.02)
        f_box(fr, "cistern-lid", (0, fr.off + cd / 2, fr.z1 + 0.01), (hw * 2.04, cd + 0.01, 0.02),
              ceramic, bevel=0.008)
        f_cyl(fr, "flush-button", (0, fr.off + cd / 2, fr.z1 + 0.02), (0, fr.off + cd / 2, fr.z1 + 0.026),
              0.025, mats["chrome"])
        lid_base = fr.off + cd + 0.02
    else:
        f_box(fr, "flush-plate", (0, 0.006, top + 0.55), (0.24, 0.012, 0.16), mats["chrome"],
              bevel=0.004)
        lid_base = fr.off + 0.05
    # Lid standing up against the cistern or wall.
    # A moulded lid with rounded edges, fine enough that its outline stays smooth.
    lid = loft("toilet-lid", [(a * 0.02, b * 0.02, 0.0, 3), (a * 0.9, b * 0.9, 0.0, 3),
                              (a * 0.975, b * 0.975, 0.002, 3), (a, b, 0.007, 3), (a, b, 0.013, 3),
                              (a * 0.975, b * 0.975, 0.019, 3), (a * 0.9, b * 0.9, 0.022, 3),
                              (a * 0.02, b * 0.02, 0.022, 3)], (0, 0, 0),
               seat, close_first=True, close_last=True, points=192, subdivide=0)
    lid.rotation_euler = (math.radians(-92), 0, fr.angle)
    lid.location = fr.p(0, lid_base, top + b + 0.02)
    f_cyl(fr, "paper-roll", (hw + 0.12, fr.off + d * 0.45 - 0.05, 0.7),
          (hw + 0.12, fr.off + d * 0.45 + 0.05, 0.7), 0.055, mats["paper"])


def build_towel_rail(f, fr, W, L, H, mats, looks, room):
    lo, hi = Vector(f["min"]), Vector(f["max"])
    material = f.get("material") or ""
    chrome = mats["chrome"]
    size = hi - lo
    if material != "towels":
        # A plain steel rail: along its longest side, with posts to its wall if it has one.
        if size.z < 0.1 and max(size.x, size.y) > 1.0 and size.z < 0.05 and lo.z > 1.5:
            # Curtain rail across the room.
            if size.x >= size.y:
                cylinder("rail", (0.0, (lo.y + hi.y) / 2, (lo.z + hi.z) / 2),
                         (W, (lo.y + hi.y) / 2, (lo.z + hi.z) / 2), 0.012, chrome)
            else:
                cylinder("rail", ((lo.x + hi.x) / 2, 0.0, (lo.z + hi.z) / 2),
                         ((lo.x + hi.x) / 2, L, (lo.z + hi.z) / 2), 0.012, chrome)
            return
        z = (fr.z0 + fr.z1) / 2
        y = fr.off + fr.d - 0.02
        f_cyl(fr, "grab-rail", (-fr.w / 2 + 0.03, y, z), (fr.w / 2 - 0.03, y, z), 0.016, chrome)
        for x in (-fr.w / 2 + 0.03, fr.w / 2 - 0.03):
            sphere("grab-rail-bend", fr.p(x, y, z), 0.016, chrome)
            f_cyl(fr, "grab-rail-post", (x, 0.0, z), (x, y, z), 0.016, chrome)
            f_cyl(fr, "grab-rail-rose", (x, 0.0, z), (x, 0.008, z), 0.035, chrome)
        return
    colours = looks.get("towel_colours", [[0.92, 0.91, 0.87]])
    if "heated" not in (f.get("note") or ""):
        # A single bar near the top of the box with towels hanging over it.
        y = fr.d * 0.6
        z = fr.z1 - 0.03
        f_cyl(fr, "towel-bar", (-fr.w / 2 + 0.02, y, z), (fr.w / 2 - 0.02, y, z), 0.011, chrome)
        for x in (-fr.w / 2 + 0.02, fr.w / 2 - 0.02):
            f_cyl(fr, "towel-bar-post", (x, 0.0, z), (x, y, z), 0.011, chrome)
        count = 2 if "two" in (f.get("note") or "") else 1
        tw = (fr.w - 0.08) / count - 0.02
        for i in range(count):
            x = -fr.w / 2 + 0.04 + (i + 0.5) * (fr.w - 0.08) / count
            towel = fabric("bar-towel-%d" % i, colours[(i + 1) % len(colours)])
            length = (fr.z1 - fr.z0) * (0.95 - 0.18 * i)
            draped_towel(fr, "bar-towel-%d" % i, x - tw / 2, x + tw / 2, y, z, 0.011,
                         length, length * 0.84, towel, seed=11 + 5 * i)
        return
    # Heated ladder rail with towels folded over its bars.
    y = fr.d * 0.55
    for x in (-fr.w / 2 + 0.015, fr.w / 2 - 0.015):
        f_cyl(fr, "ladder-side", (x, y, fr.z0), (x, y, fr.z1), 0.014, chrome)
        for z in (fr.z0 + 0.08, fr.z1 - 0.08):
            f_cyl(fr, "ladder-bracket", (x, 0.0, z), (x, y, z), 0.01, chrome)
    bars = int((fr.z1 - fr.z0) / 0.075)
    for i in range(bars + 1):
        z = fr.z0 + 0.03 + i * (fr.z1 - fr.z0 - 0.06) / bars
        f_cyl(fr, "ladder-bar", (-fr.w / 2 + 0.015, y, z), (fr.w / 2 - 0.015, y, z), 0.009, chrome,
              vertices=16)
    hangs = looks.get("towel_hangs", [[0.0, 0.55, 0.62], [0.12, 0.35, 0.45]])
    for i, (zf, lf, wf) in enumerate(hangs):
        towel = fabric("towel-%d" % i, colours[i % len(colours)])
        tw = fr.w * 0.92
        fold_z = fr.z1 - 0.04 - zf * (fr.z1 - fr.z0)
        length = lf * (fr.z1 - fr.z0)
        draped_towel(fr, "towel-%d" % i, -tw / 2, tw / 2, y, fold_z, 0.018, length,
                     2 * wf * length, towel, seed=21 + 7 * i, thickness=0.008)


def build_towel(f, fr, W, L, H, mats, looks, room):
    lo, hi = Vector(f["min"]), Vector(f["max"])
    size = hi - lo
    centre = (lo + hi) / 2
    if size.z < 0.05:
        mat = fabric("bath-mat", looks.get("bath_mat_colour", [0.88, 0.86, 0.8]), bump=0.9)
        box("bath-mat", (centre.x, centre.y, 0.007), (size.x, size.y, 0.014), mat, bevel=0.006)
        return
    # A robe hanging from a hook: a soft, slightly tapered body.
    robe = fabric("robe", looks.get("robe_colour", [0.93, 0.93, 0.9]))
    along_x = size.x >= size.y
    w = size.x if along_x else size.y
    d = size.y if along_x else size.x
    loft("robe", [(w * 0.5, d * 0.5, lo.z, 3), (w * 0.45, d * 0.5, lo.z + size.z * 0.6, 3),
                  (w * 0.32, d * 0.45, hi.z - 0.08, 3), (w * 0.12, d * 0.3, hi.z, 2)],
         (centre.x, centre.y, 0), robe, close_first=True, rot=0 if along_x else math.pi / 2)


def build_shelf(f, fr, W, L, H, mats, looks, room):
    glass = mats["glass"]
    f_box(fr, "shelf", (0, fr.d / 2, (fr.z0 + fr.z1) / 2), (fr.w, fr.d, max(0.012, fr.z1 - fr.z0)),
          mats["stone"], bevel=0.003)
    if "towel" in (f.get("note") or ""):
        colours = looks.get("towel_colours", [[0.92, 0.91, 0.87]])
        n = max(1, int(fr.w / 0.32))
        for i in range(n):
            x = -fr.w / 2 + (i + 0.5) * fr.w / n
            stack = 3 - (i % 2)
            for k in range(stack):
                t = fabric("shelf-towel-%d-%d" % (i, k), colours[(i + k) % len(colours)])
                # Folded towels are soft and never stacked quite square.
                jx = 0.012 * math.sin(3.7 * i + 2.3 * k)
                towel = f_box(fr, "shelf-towel", (x + jx, fr.d * 0.48, fr.z1 + 0.029 + k * 0.056),
                              (fr.w / n - 0.05 - 0.01 * (k % 2), fr.d * 0.8, 0.058), t, bevel=0.026,
                              segments=5)
                towel.rotation_euler[2] += math.radians(4.0 * math.sin(1.9 * i + 5.1 * k))


def build_dispenser(f, fr, W, L, H, mats, looks, room):
    steel = mats["brushed"]
    name = (f.get("name") or "").lower()
    cz = (fr.z0 + fr.z1) / 2
    h = fr.z1 - fr.z0
    if "dryer" in name:
        f_box(fr, "dryer", (0, fr.d / 2, cz), (fr.w, fr.d, h), steel, bevel=0.05)
        f_cyl(fr, "dryer-nozzle", (0, fr.d * 0.55, fr.z0 + 0.02), (0, fr.d * 0.55, fr.z0 - 0.04), 0.035,
              steel)
        return
    f_box(fr, "dispenser", (0, fr.d / 2, cz), (fr.w, fr.d, h), steel, bevel=0.012)
    f_box(fr, "dispenser-slot", (0, fr.d / 2 + 0.01, fr.z0 + 0.004), (fr.w * 0.6, 0.02, 0.012),
          mats["paper"], bevel=0.002)
    f_box(fr, "dispenser-window", (0, fr.d + 0.001, cz + h * 0.15), (fr.w * 0.25, 0.004, h * 0.3),
          mats["shadow"], bevel=0.002)


def build_door(f, fr, W, L, H, mats, looks, room):
    """A door in the wall with its lining; closed unless looks.json opens it."""
    h = fr.z1
    w = fr.w
    t = 0.04
    door_mat = mats["door"]
    frame_mat = mats["door_frame"]
    # Lining and architrave round the opening.
    for sx in (-1, 1):
        f_box(fr, "door-architrave", (sx * (w / 2 + 0.03), 0.008, h / 2), (0.07, 0.016, h + 0.06),
              frame_mat, bevel=0.003)
    f_box(fr, "door-architrave-top", (0, 0.008, h + 0.035), (w + 0.13, 0.016, 0.07), frame_mat,
          bevel=0.003)
    hinge_right = "right" in (f.get("note") or "")
    open_deg = looks.get("door_open_degrees", 0.0)
    sign = 1 if hinge_right else -1
    hinge_x = sign * (w / 2 - 0.005)
    ang = math.radians(open_deg) * sign
    # Panel rotated about its hinge into the room.
    cx = hinge_x - sign * math.cos(math.radians(open_deg)) * (w - 0.01) / 2
    cy = t / 2 + math.sin(math.radians(open_deg)) * (w - 0.01) / 2
    panel = box("door", fr.p(cx, cy, h / 2 + 0.004), (w - 0.01, t, h - 0.012), door_mat,
                bevel=0.003, rot=fr.angle - ang)
    # Lever handle on the room side near the free edge.
    free = hinge_x - sign * math.cos(math.radians(open_deg)) * (w - 0.08)
    fy = t + math.sin(math.radians(open_deg)) * (w - 0.08)
    f_cyl(fr, "door-rose", (free, fy - 0.004, 1.02), (free, fy + 0.006, 1.02), 0.026, mats["chrome"])
    f_cyl(fr, "door-handle", (free, fy + 0.006, 1.02), (free, fy + 0.05, 1.02), 0.009, mats["chrome"])
    f_cyl(fr, "door-lever", (free, fy + 0.05, 1.02), (free + sign * 0.12, fy + 0.05, 1.02), 0.01,
          mats["chrome"])
    f_cyl(fr, "door-turn", (free, fy - 0.002, 1.17), (free, fy + 0.012, 1.17), 0.022, mats["chrome"])


def lamp_face(obj):
    """An emitting surface that is there to be seen (by the camera and in reflections) while a
    light inside it does the lighting: it neither shadows that light nor lights the room twice."""
    obj.visible_shadow = False
    obj.visible_diffuse = False
    return obj


def build_light(f, fr, W, L, H, mats, looks, room):
    """A flush ceiling fitting with an opal diffuser; it lights the ceiling round it as well as
    the room below, as such a fitting does."""
    lo, hi = Vector(f["min"]), Vector(f["max"])
    centre = (lo + hi) / 2
    size = hi - lo
    depth = max(0.02, size.z)
    spec = looks.get("ceiling_light", {})
    colour = spec.get("colour", [1.0, 0.9, 0.78])
    em = emission_material("ceiling-light-face", colour, spec.get("strength", 12.0))
    lamp_face(box("ceiling-light", (centre.x, centre.y, H - depth / 2 - 0.004),
                  (size.x - 0.02, size.y - 0.02, depth), em, bevel=0.008))
    lamp_face(box("ceiling-light-rim", (centre.x, centre.y, H - 0.003),
                  (size.x + 0.02, size.y + 0.02, 0.006), mats["trim"], bevel=0.002))
    # Most of the light leaves through the diffuser's face, downwards; its rim spills the rest
    # sideways and up over the ceiling.
    power = spec.get("power", 120.0)
    up = spec.get("spill", 0.3)
    area_light("ceiling-light-lamp", (centre.x, centre.y, H - depth - 0.006),
               (size.x - 0.03, size.y - 0.03), colour, power * (1 - up))  # faces down
    point_light("ceiling-light-spill", (centre.x, centre.y, H - depth * 0.6),
                colour, power * up, radius=min(size.x, size.y) * 0.45)


FIXTURE_BUILDERS = {
    "washbasin": build_washbasin,
    "mirror": build_mirror,
    "bathtub": build_bathtub,
    "shower-screen": build_screen,
    "toilet": build_toilet,
    "towel-rail": build_towel_rail,
    "towel": build_towel,
    "shelf": build_shelf,
    "dispenser": build_dispenser,
    "door": build_door,
    "light": build_light,
}


def build_fixtures(room, W, L, H, mats, looks):
    mat_chrome[0] = mats["chrome"]
    for f in room.get("fixtures", []):
        kind = f.get("kind")
        builder = FIXTURE_BUILDERS.get(kind)
        if builder is None:
            print("no model for fixture kind %r (%s); left out" % (kind, f.get("name")))
            continue
        fr = Frame(f["min"], f["max"], W, L)
        builder(f, fr, W, L, H, mats, looks, room)
    # Purely visual extra lights (lamps not in the room file are invisible fill lights).
    for lamp in looks.get("extra_lights", []):
        area_light(lamp.get("name", "fill"), lamp["location"], lamp.get("size", [0.5, 0.5]),
                   lamp.get("colour", [1, 1, 1]), lamp.get("power", 20.0),
                   rotation=lamp.get("rotation", [0, 0, 0]))


# ---------------------------------------------------------------------------------------------
# Scene

def make_materials(looks):
    pal = looks["materials"]
    mats = {}
    mats["wall"] = tile_material("wall-tiles", looks["wall_tiles"])
    if "upper_wall" in looks:
        u = looks["upper_wall"]
        mats["upper"] = plain_material("upper-wall", u["colour"], roughness=u.get("roughness", 0.7))
    mats["floor"] = tile_material("floor-tiles", looks["floor_tiles"])
    if "ceiling_tiles" in looks:
        mats["ceiling"] = tile_material("ceiling-tiles", looks["ceiling_tiles"])
    else:
        mats["ceiling"] = plain_material("ceiling", pal.get("ceiling", [0.85, 0.85, 0.83]),
                                         roughness=0.9)
    mats["ceramic"] = plain_material("ceramic", pal.get("ceramic", [0.9, 0.9, 0.88]),
                                     roughness=0.08, rough_spread=0.1, rough_scale=6.0,
                                     clearcoat=0.7, mottle=0.015, mottle_scale=4.0)
    mats["chrome"] = plain_material("chrome", [0.93, 0.93, 0.95], roughness=0.05, rough_spread=0.07,
                                    rough_scale=30.0, metallic=1.0)
    mats["mirror"] = plain_material("mirror", [0.95, 0.95, 0.95], roughness=0.01, rough_spread=0.02,
                                    rough_scale=5.0, metallic=1.0)
    mats["trim"] = plain_material("trim", pal.get("trim", [0.75, 0.75, 0.75]), roughness=0.3,
                                  metallic=pal.get("trim_metallic", 0.0))
    mats["stone"] = plain_material("stone", pal.get("stone", [0.55, 0.53, 0.5]), roughness=0.25,
                                   noise_bump=0.15, noise_scale=60, mottle=0.06, mottle_scale=12.0)
    mats["wood"] = plain_material("wood", pal.get("wood", [0.32, 0.2, 0.12]), roughness=0.45,
                                  noise_bump=0.1, noise_scale=30)
    mats["shadow"] = plain_material("shadow", [0.02, 0.02, 0.02], roughness=0.8)
    mats["bottle"] = plain_material("bottle", pal.get("bottle", [0.85, 0.82, 0.76]), roughness=0.2)
    mats["seat"] = plain_material("seat", pal.get("seat", [0.92, 0.92, 0.9]), roughness=0.2)
    mats["paper"] = plain_material("paper", [0.93, 0.93, 0.91], roughness=0.95)
    mats["panel"] = plain_material("panel", pal.get("panel", [0.3, 0.35, 0.33]), roughness=0.35)
    mats["indicator"] = plain_material("indicator", [0.1, 0.55, 0.2], roughness=0.3)
    mats["shade"] = plain_material("shade", pal.get("shade", [0.1, 0.1, 0.1]), roughness=0.4,
                                   metallic=0.6)
    mats["door"] = plain_material("door", pal.get("door", [0.8, 0.8, 0.78]), roughness=0.35,
                                  mottle=0.03, mottle_scale=2.0)
    mats["door_frame"] = plain_material("door-frame", pal.get("door_frame", [0.85, 0.85, 0.83]),
                                        roughness=0.35)
    mats["brushed"] = plain_material("brushed", [0.75, 0.75, 0.76], roughness=0.3, metallic=1.0,
                                     noise_bump=0.05, noise_scale=800)
    glass, nt, bsdf = new_material("glass")
    bsdf.inputs["Base Color"].default_value = (0.9, 0.97, 0.95, 1)
    # Faint smears on the glass: its gloss is not perfect everywhere.
    nt.links.new(varied(nt, 0.015, 0.03, 3.0, 5.0), bsdf.inputs["Roughness"])
    bsdf.inputs["Transmission"].default_value = 1.0
    bsdf.inputs["IOR"].default_value = 1.5
    mats["glass"] = glass
    water, nt, bsdf = new_material("water")
    bsdf.inputs["Base Color"].default_value = (0.8, 0.9, 0.92, 1)
    bsdf.inputs["Roughness"].default_value = 0.02
    bsdf.inputs["Transmission"].default_value = 1.0
    bsdf.inputs["IOR"].default_value = 1.33
    mats["water"] = water
    return mats


def setup_render(args, looks):
    scene = bpy.context.scene
    scene.render.engine = "CYCLES"
    cyc = scene.cycles
    cyc.device = "CPU"
    cyc.samples = args.samples
    cyc.use_adaptive_sampling = True
    cyc.adaptive_threshold = args.noise_threshold
    cyc.adaptive_min_samples = max(16, args.samples // 8)
    cyc.use_denoising = False           # this build has no denoiser: the sample count does the work
    cyc.max_bounces = 12
    cyc.diffuse_bounces = 7             # enough bounces for soft fill and contact shadows
    cyc.glossy_bounces = 6
    cyc.transmission_bounces = 8
    cyc.transparent_max_bounces = 8
    cyc.sample_clamp_indirect = 12.0    # only the rare firefly is clipped
    cyc.blur_glossy = 1.0
    cyc.filter_width = 1.6              # a touch wider than a pixel: clean, unjagged edges
    cyc.caustics_reflective = False
    cyc.caustics_refractive = False
    cyc.seed = 7
    scene.render.threads_mode = "FIXED"
    scene.render.threads = args.threads
    scene.render.resolution_x = args.width
    scene.render.resolution_y = args.height
    scene.render.resolution_percentage = 100
    scene.render.film_transparent = False
    scene.render.image_settings.file_format = "PNG"
    scene.render.image_settings.color_mode = "RGB"
    scene.render.image_settings.color_depth = "16"
    scene.view_settings.view_transform = "Filmic"
    scene.view_settings.look = looks.get("look", "Medium High Contrast")
    scene.view_settings.exposure = looks.get("exposure", 0.0)
    world = bpy.data.worlds.new("world")
    world.use_nodes = True
    world.node_tree.nodes["Background"].inputs["Color"].default_value = (0.02, 0.02, 0.02, 1)
    world.node_tree.nodes["Background"].inputs["Strength"].default_value = 0.0
    scene.world = world


def setup_camera(W, L, H, looks):
    c = looks["camera"]
    data = bpy.data.cameras.new("camera")
    data.lens = c.get("lens", 16.0)
    data.sensor_width = 36.0
    data.sensor_fit = "HORIZONTAL"
    data.shift_x = c.get("shift_x", 0.0)
    data.shift_y = c.get("shift_y", -0.08)
    data.clip_start = 0.05
    cam = link(bpy.data.objects.new("camera", data))
    x = c.get("x", W / 2)
    y = c.get("y", 0.12)
    z = c.get("z", 1.6)
    cam.location = (x, y, z)
    # Level camera (vertical lines stay vertical, as in an architectural photo), turned by yaw.
    cam.rotation_euler = (math.radians(90 + c.get("pitch", 0.0)), 0,
                          math.radians(c.get("yaw", 0.0)))
    bpy.context.scene.camera = cam


def white_balance_gains(looks):
    """Channel gains that take the room's own light most of the way to neutral (a photographer
    keeps a little warmth), green kept at 1."""
    c = looks.get("ceiling_light", {}).get("colour", [1.0, 0.9, 0.78])
    k = looks.get("white_balance", 0.75)
    return tuple((c[1] / max(c[i], 1e-3)) ** k for i in range(3))


def setup_passes(out, gains=(1.0, 1.0, 1.0)):
    """Writes the picture and the albedo and normal passes (guides for the driver's one-pixel grain pass)
    as 8-bit PNGs: <out>-image.png, <out>-albedo.png, <out>-normal.png."""
    scene = bpy.context.scene
    scene.view_layers[0].cycles.denoising_store_passes = True
    scene.use_nodes = True
    nt = scene.node_tree
    for n in list(nt.nodes):
        nt.nodes.remove(n)
    rl = nt.nodes.new("CompositorNodeRLayers")
    comp = nt.nodes.new("CompositorNodeComposite")
    # White balance in scene-linear light, before the view transform, as a camera does it.
    wb = nt.nodes.new("CompositorNodeMixRGB")
    wb.blend_type = "MULTIPLY"
    wb.inputs["Fac"].default_value = 1.0
    wb.inputs[2].default_value = (*gains, 1.0)
    nt.links.new(rl.outputs["Image"], wb.inputs[1])
    nt.links.new(wb.outputs["Image"], comp.inputs["Image"])
    fo = nt.nodes.new("CompositorNodeOutputFile")
    fo.base_path = os.path.dirname(os.path.abspath(out))
    fo.format.file_format = "PNG"
    fo.format.color_mode = "RGB"
    fo.format.color_depth = "8"
    fo.file_slots.clear()
    for name in ("image", "albedo", "normal"):
        fo.file_slots.new(os.path.basename(out) + "-" + name)
    nt.links.new(wb.outputs["Image"], fo.inputs[0])
    nt.links.new(rl.outputs["Denoising Albedo"], fo.inputs[1])
    # Normals -1..1 to 0..1.
    mad = nt.nodes.new("CompositorNodeMixRGB")
    mad.blend_type = "ADD"
    mad.inputs["Fac"].default_value = 1.0
    half = nt.nodes.new("CompositorNodeMixRGB")
    half.blend_type = "MULTIPLY"
    half.inputs["Fac"].default_value = 1.0
    half.inputs[2].default_value = (0.5, 0.5, 0.5, 1)
    nt.links.new(rl.outputs["Denoising Normal"], half.inputs[1])
    mad.inputs[2].default_value = (0.5, 0.5, 0.5, 1)
    nt.links.new(half.outputs["Image"], mad.inputs[1])
    nt.links.new(mad.outputs["Image"], fo.inputs[2])


def resolve(value, W, L, H):
    """Values in looks.json may be written against the room size: "=W/2", "=L-0.3"."""
    if isinstance(value, dict):
        return {k: resolve(v, W, L, H) for k, v in value.items()}
    if isinstance(value, list):
        return [resolve(v, W, L, H) for v in value]
    if isinstance(value, str) and value.startswith("="):
        return float(eval(value[1:], {"__builtins__": {}}, {"W": W, "L": L, "H": H}))
    return value


def main():
    argv = sys.argv[sys.argv.index("--") + 1:] if "--" in sys.argv else []
    p = argparse.ArgumentParser()
    p.add_argument("--room", required=True)
    p.add_argument("--looks", required=True)
    p.add_argument("--stem", required=True)
    p.add_argument("--out", required=True)
    p.add_argument("--samples", type=int, default=256)
    p.add_argument("--noise-threshold", type=float, default=0.008)
    p.add_argument("--threads", type=int, default=10)
    p.add_argument("--width", type=int, default=1920)
    p.add_argument("--height", type=int, default=1008)
    args = p.parse_args(argv)

    with open(args.room) as fh:
        room = json.load(fh)
    with open(args.looks) as fh:
        all_looks = json.load(fh)
    looks = all_looks["rooms"][args.stem]

    bpy.ops.wm.read_factory_settings(use_empty=True)
    W, L, H = room_dimensions(room)
    print("room %s: %.2f x %.2f x %.2f m, fixtures %s" % (args.stem, W, L, H, fixture_kinds(room)))
    mats = make_materials(looks)
    build_shell(W, L, H, looks, mats)
    build_fixtures(room, W, L, H, mats, resolve(looks, W, L, H))
    setup_render(args, looks)
    setup_camera(W, L, H, resolve(looks, W, L, H))
    gains = white_balance_gains(looks)
    print("white balance gains %.3f %.3f %.3f" % gains)
    setup_passes(args.out, gains)
    bpy.ops.render.render(write_still=False)


if __name__ == "__main__":
    main()
