# Blender in the background on the Seamwright add-on.
#   blender -b --factory-startup --python-exit-code 1 --python test_addon.py -- source ADDON-PARENT
#   blender -b --factory-startup --python-exit-code 1 --python test_addon.py -- zip ADDON-ZIP
# "source": the add-on from its folder, the seamwright module from
# PYTHONPATH: enable, disable, enable; both operators against make_tile and
# make_material for the same settings; undo; failures reported.
# "zip": the zip installed as a user installs it, with no module on the path,
# runs on the copy it carries.

import contextlib
import io
import os
import shutil
import sys
import tempfile
import traceback
import zipfile

import addon_utils
import bpy
import numpy as np

ADDON = "seamwright_blender"
MODE, TARGET = sys.argv[sys.argv.index("--") + 1:][:2]
sys.dont_write_bytecode = True  # nothing written into the source folder
bpy.context.preferences.use_preferences_save = False  # nor into the user's settings

failures = []


def case(function):
    """Runs a test function now; a failure is counted and the rest go on."""
    print("--", function.__name__)
    try:
        function()
    except Exception:
        failures.append(function.__name__)
        traceback.print_exc()
    return function


def f32(x):
    """A value as an operator's float property holds it."""
    return float(np.float32(x))


# --- Pictures -----------------------------------------------------------------


def texture(height, width, seed, channels=3):
    """A texture with large and small shapes, top row first, uint8; different
    upside down and mirrored, so that a flipped row order shows."""
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:height, 0:width].astype(np.float64)
    out = np.empty((height, width, channels))
    for c in range(channels):
        phase = rng.uniform(0, 6.3, 3)
        out[:, :, c] = (0.45 + 0.2 * np.sin(x / 7.0 + phase[0]) * np.cos(y / 5.0 + phase[1])
                        + 0.15 * np.sin((x + 2 * y) / 11.0 + phase[2]) + 0.1 * y / height
                        + 0.1 * rng.random((height, width)))
    return np.clip(np.rint(out * 255), 0, 255).astype(np.uint8)


def new_image(name, array, colorspace=None):
    """An image holding `array` (top row first): uint8 as a byte image,
    float32 as a float image."""
    height, width, channels = array.shape
    is_float = array.dtype == np.float32
    image = bpy.data.images.new(name, width, height, alpha=channels == 4, float_buffer=is_float)
    if colorspace:
        image.colorspace_settings.name = colorspace
    rgba = np.ones((height, width, 4), np.float32)
    rgba[:, :, :channels] = array / np.float32(255.0) if not is_float else array
    image.pixels.foreach_set(rgba[::-1].ravel())
    image.pack()
    return image


def pixels(image, channels=3):
    """An image's pixels, top row first: the stored bytes of a byte image
    (Blender hands them over as byte / 255, which rounds back exactly), the
    floats of a float image."""
    width, height = image.size
    flat = np.empty(width * height * image.channels, np.float32)
    image.pixels.foreach_get(flat)
    a = flat.reshape(height, width, image.channels)[::-1, :, :channels]
    if image.is_float:
        return a
    return np.rint(a * 255).astype(np.uint8)


def as_stored(array, is_float):
    """An engine result as the image holding it stores it."""
    if not is_float:
        assert array.dtype == np.uint8, array.dtype
        return array
    if array.dtype == np.uint16:
        return (array.astype(np.float32) / np.float32(65535.0))
    return array


def expand(array, channels):
    """A data map's result, (H, W) or (H, W, 1), as the image's channels."""
    if array.ndim == 2:
        array = array[:, :, None]
    if array.shape[2] == 1:
        array = np.repeat(array, channels, axis=2)
    return array[:, :, :channels]


def same(actual, expected, what):
    assert actual.shape == expected.shape, "%s: shape %s, expected %s" % (what, actual.shape, expected.shape)
    if not np.array_equal(actual, expected):
        diff = np.argwhere(actual != expected)
        raise AssertionError("%s: %d values differ, first at %s: %s, expected %s" % (
            what, len(diff), tuple(diff[0]), actual[tuple(diff[0])], expected[tuple(diff[0])]))


# --- Editors ------------------------------------------------------------------


def editor(kind):
    """The last area of the screen, made into the editor `kind`."""
    area = bpy.context.screen.areas[-1]
    area.type = kind
    return area


@contextlib.contextmanager
def in_area(area):
    region = next(r for r in area.regions if r.type == "WINDOW")
    with bpy.context.temp_override(area=area, region=region, space_data=area.spaces.active):
        yield


def run(operator, area, **settings):
    """Runs an operator in the area as the interface would, each run an undo
    step of its own (operators run from a script push none themselves).
    Returns what it printed to Python's output."""
    bpy.ops.ed.undo_push(message="before")
    out = io.StringIO()
    try:
        with in_area(area), contextlib.redirect_stdout(out):
            result = operator(**settings)
        assert result == {"FINISHED"}, result
    finally:
        print(out.getvalue(), end="")
    bpy.ops.ed.undo_push(message="after")
    return out.getvalue()


def refused(operator, area, words, **settings):
    """Runs an operator that must fail: Blender raises its report as a
    RuntimeError; nothing may be printed (no traceback) and no image made."""
    images = sorted(i.name for i in bpy.data.images)
    out = io.StringIO()
    try:
        with in_area(area), contextlib.redirect_stdout(out):
            operator(**settings)
    except RuntimeError as e:
        message = str(e)
    else:
        raise AssertionError("%s ran with %s" % (operator.idname_py(), settings))
    assert "Traceback" not in out.getvalue(), out.getvalue()
    for word in words:
        assert word in message, "%r not in %r" % (word, message)
    assert sorted(i.name for i in bpy.data.images) == images, "a refused run made an image"
    return message


# --- The add-on's registration -----------------------------------------------


def registered():
    """What the add-on adds to Blender, as names: operator types, menu
    entries, properties of the data types."""
    found = set()
    for name in ("IMAGE_OT_seamwright_make_seamless", "NODE_OT_seamwright_make_material_seamless"):
        if hasattr(bpy.types, name):
            found.add(name)
    for menu in (bpy.types.IMAGE_MT_image, bpy.types.NODE_MT_node):
        for draw in getattr(menu.draw, "_draw_funcs", []):
            if getattr(draw, "__module__", "").startswith(ADDON):
                found.add("%s:%s" % (menu.__name__, draw.__name__))
    for owner in (bpy.types.Scene, bpy.types.Image, bpy.types.Material, bpy.types.WindowManager,
                  bpy.types.Object, bpy.types.ShaderNodeTexImage):
        for prop in owner.bl_rna.properties.keys():
            if "seamwright" in prop.lower():
                found.add("%s.%s" % (owner.__name__, prop))
    return found


def data_counts():
    return {kind: len(getattr(bpy.data, kind)) for kind in ("images", "materials", "node_groups", "texts")}


def enable():
    module = addon_utils.enable(ADDON, default_set=True, handle_error=None)
    assert module is not None, "the add-on did not enable"
    assert addon_utils.check(ADDON) == (True, True), addon_utils.check(ADDON)
    return module


def disable():
    addon_utils.disable(ADDON, default_set=True, handle_error=None)
    assert addon_utils.check(ADDON)[1] is False, addon_utils.check(ADDON)


def enable_disable_enable():
    before_data = data_counts()
    assert registered() == set(), registered()
    enable()
    added = registered()
    assert {"IMAGE_OT_seamwright_make_seamless", "NODE_OT_seamwright_make_material_seamless"} <= added, added
    assert any(a.startswith("IMAGE_MT_image:") for a in added), added
    assert any(a.startswith("NODE_MT_node:") for a in added), added
    assert not any("." in a for a in added), "the add-on keeps state in the data: %s" % added
    disable()
    assert registered() == set(), "left when disabled: %s" % registered()
    assert data_counts() == before_data, (data_counts(), before_data)
    assert "seamwright_blender" not in bpy.context.preferences.addons
    enable()
    assert registered() == added, (registered(), added)
    assert data_counts() == before_data, (data_counts(), before_data)


# --- Image > Make Seamless ----------------------------------------------------

# (what, operator settings, make_tile's keywords for them, the picture)
IMAGE_CASES = [
    ("the defaults: Seam Cut, automatic tile", {},
     dict(method="seam-cut", tile="auto", tile_range=(f32(0.6), f32(0.9)), shift=(0.0, 0.0)), "rgb"),
    ("Fade Mix, a share, shift, polish, replacing the pixels",
     dict(method="fade-mix", tile_mode="SHARE", tile_share=0.75, shift=(0.5, 0.25), polish=True,
          result="REPLACE"),
     dict(method="fade-mix", tile=0.75, shift=(0.5, 0.25), polish=True), "rgb"),
    ("Balanced Blend, pixels, origin, equalize, flattened lighting, one pile",
     dict(method="balanced-blend", tile_mode="PIXELS", tile_size=(64, 48), origin_auto=True,
          equalize=True, flatten_lighting=True, flatten_radius=9, pile_lower=False),
     dict(method="balanced-blend", tile=(64, 48), origin="auto", equalize=True, flatten_lighting=9,
          pile=(True, False)), "rgb"),
    ("Mask Edge Color on a picture with alpha, equalize with a radius",
     dict(method="mask-edge-color", mask_smooth=12, tile_mode="SHARE", tile_share=0.625,
          equalize=True, equalize_radius=6),
     dict(method="mask-edge-color", mask_smooth=12, tile=0.625, equalize=6), "rgba"),
    ("Fade Mix on a float image", dict(method="fade-mix", tile_mode="SHARE", tile_share=0.75),
     dict(method="fade-mix", tile=0.75), "float"),
    ("Seam Cut on a float image", dict(tile_mode="SHARE", tile_share=0.75),
     dict(method="seam-cut", tile=0.75), "float"),
]


def source_picture(kind):
    if kind == "rgb":
        return texture(80, 96, 1)
    if kind == "rgba":
        a = texture(80, 96, 2, channels=4)
        a[:, :, 3] = np.clip(a[:, :, 3], 40, 255)
        return a
    return (texture(80, 96, 3).astype(np.float32) / np.float32(255.0)) * np.float32(0.9) + np.float32(0.05)


def takes_float(sw):
    try:
        return sw.make_tile(np.zeros((4, 4, 3), np.float32), tile=(2, 2), method="paste").dtype == np.float32
    except (TypeError, ValueError, sw.Error):
        return False


def expected_tile(sw, source, keywords):
    """make_tile's result for the source, stored as the image stores it: a
    float image at float where the module takes floats and the settings have
    a float form, else at 16 bits."""
    keywords = dict(keywords)
    keywords.setdefault("shift", (0.0, 0.0))
    keywords.setdefault("pile", (True, True))
    if source.dtype != np.float32:
        return sw.make_tile(source, **keywords)
    if takes_float(sw):
        try:
            return sw.make_tile(source, **keywords)
        except sw.Error:  # no float form of these settings
            pass
    return as_stored(sw.make_tile(np.rint(source * 65535.0).astype(np.uint16), **keywords), True)


def image_case(sw, area, op, settings, keywords, kind):
    space = area.spaces.active
    source = source_picture(kind)
    channels = source.shape[2]
    image = new_image("bricks.png", source)
    material = bpy.data.materials.new("uses bricks")
    material.use_nodes = True
    node = material.node_tree.nodes.new("ShaderNodeTexImage")
    node.name = "bricks node"
    node.image = image
    space.image = image
    names = sorted(i.name for i in bpy.data.images)
    expected = expected_tile(sw, source, keywords)

    def node_image():
        return bpy.data.materials["uses bricks"].node_tree.nodes["bricks node"].image

    printed = run(op, area, **settings)
    assert "Traceback" not in printed, printed
    if settings.get("result") == "REPLACE":
        tile = bpy.data.images["bricks.png"]
        assert node_image() == tile, "the node shows %s, not the replaced image" % node_image().name
    else:
        tile = bpy.data.images["bricks_tile.png"]
        same(pixels(bpy.data.images["bricks.png"], channels), source, "the source after the run")
        assert node_image().name == "bricks.png", "a new image changed the node"
    assert space.image == tile, "the editor does not show the tile"
    assert tile.is_float == (kind == "float"), "float image made into %s" % tile.is_float
    same(pixels(tile, channels), expected, "the tile")

    bpy.ops.ed.undo()
    assert sorted(i.name for i in bpy.data.images) == names, sorted(i.name for i in bpy.data.images)
    image = bpy.data.images["bricks.png"]
    same(pixels(image, channels), source, "after undo")
    assert node_image() == image, "undo left the node on the tile"


def image_operator():
    import seamwright as sw

    area = editor("IMAGE_EDITOR")
    op = bpy.ops.image.seamwright_make_seamless
    failed = []
    for what, settings, keywords, kind in IMAGE_CASES:
        print("   ", what)
        try:
            image_case(sw, area, op, settings, keywords, kind)
        except Exception:
            traceback.print_exc()
            failed.append(what)
        finally:
            for name in [i.name for i in bpy.data.images if i.name.startswith("bricks")]:
                bpy.data.images.remove(bpy.data.images[name])
            if "uses bricks" in bpy.data.materials:
                bpy.data.materials.remove(bpy.data.materials["uses bricks"])
    assert not failed, "failed: %s" % failed


def image_failures():
    area = editor("IMAGE_EDITOR")
    image = new_image("small.png", texture(40, 48, 5))
    area.spaces.active.image = image
    op = bpy.ops.image.seamwright_make_seamless
    # The engine's own words, beginning with the keyword.
    refused(op, area, ["tile", "out of bounds"], tile_mode="PIXELS", tile_size=(500, 40))
    refused(op, area, ["tile_range"], tile_range=(0.9, 0.5))
    # No image in the editor.
    area.spaces.active.image = None
    refused(op, area, ["Open an image"])
    # Outside the Image Editor the menu entry is greyed.
    with in_area(editor("OUTLINER")):
        assert not op.poll()
    bpy.data.images.remove(image)


# --- Node > Make Material Seamless -------------------------------------------


def normal_map(height, width):
    """A normal map of gentle bumps, encoded as a Normal Map node reads it."""
    y, x = np.mgrid[0:height, 0:width].astype(np.float64)
    nx = 0.4 * np.sin(x / 6.0) * np.cos(y / 9.0)
    ny = 0.3 * np.cos(x / 13.0 + y / 7.0)
    nz = np.sqrt(np.maximum(1.0 - nx * nx - ny * ny, 0.0))
    n = np.stack([nx, ny, nz], axis=2)
    return np.rint((n * 0.5 + 0.5) * 255).astype(np.uint8)


def material_with_maps():
    """A material of four maps whose names say nothing: their links decide.
    The height map is a float image, the others byte images."""
    grey = np.repeat(texture(80, 96, 10, channels=1), 3, axis=2)
    maps = {
        "basecolor": texture(80, 96, 7),
        "normal": normal_map(80, 96),
        "roughness": np.repeat(texture(80, 96, 8, channels=1), 3, axis=2),
        # Values off the 16-bit steps, so that a run at 16 bits shows.
        "height": (grey.astype(np.float32) / np.float32(255.0)) * np.float32(0.8) + np.float32(0.1003),
    }
    material = bpy.data.materials.new("Bricks")
    material.use_nodes = True
    tree = material.node_tree
    bsdf = tree.nodes["Principled BSDF"]
    images = {}
    for index, (role, array) in enumerate(maps.items()):
        image = new_image("map_%s.png" % "abcd"[index], array, None if role == "basecolor" else "Non-Color")
        node = tree.nodes.new("ShaderNodeTexImage")
        node.image = image
        images[role] = (image.name, node.name)
        if role == "normal":
            normal = tree.nodes.new("ShaderNodeNormalMap")
            tree.links.new(node.outputs["Color"], normal.inputs["Color"])
            tree.links.new(normal.outputs["Normal"], bsdf.inputs["Normal"])
        elif role == "height":
            displacement = tree.nodes.new("ShaderNodeDisplacement")
            tree.links.new(node.outputs["Color"], displacement.inputs["Height"])
            tree.links.new(displacement.outputs["Displacement"], tree.nodes["Material Output"].inputs["Displacement"])
        else:
            tree.links.new(node.outputs["Color"], bsdf.inputs["Base Color" if role == "basecolor" else "Roughness"])
    cube = bpy.data.objects["Cube"]
    cube.active_material = material
    bpy.context.view_layer.objects.active = cube
    return material, maps, images


def shader_editor(material):
    area = editor("NODE_EDITOR")
    area.ui_type = "ShaderNodeTree"
    space = area.spaces.active
    # Without a redraw the editor does not follow the active object; pinned,
    # it shows the tree it is given.
    space.pin = True
    space.node_tree = material.node_tree
    return area


def roles_from_links_and_names():
    from seamwright_blender import roles

    table = [
        ("Bricks_Normal_GL.png", "normal"),
        ("bricks-basecolor.jpg", "basecolor"),
        ("Wood Base Color", "basecolor"),
        ("rock_nrm.exr", "normal"),
        ("trak4_brick1_nm.png", "normal"),
        ("metal_specular.jpg", "specular"),
        ("asphalt_01_s.jpg", None),
        ("rock.DISP.tif", "height"),
        ("T_Wall_AO", "ao"),
        ("wall_gloss.png", "gloss"),
        ("leaf_alpha.png", "opacity"),
        ("brick_albedo_2k", "basecolor"),
        ("Image Texture", None),
        ("photo.png", None),
    ]
    for name, role in table:
        assert roles.role_from_name(name) == role, (name, roles.role_from_name(name), role)

    material = bpy.data.materials.new("Roles")
    material.use_nodes = True
    tree = material.node_tree
    bsdf = tree.nodes["Principled BSDF"]
    out = tree.nodes["Material Output"]

    def image_node(name):
        node = tree.nodes.new("ShaderNodeTexImage")
        node.image = bpy.data.images.new(name, 4, 4)
        return node

    # Through a mix into the base colour, but named AO: the name decides.
    ao = image_node("wall_ao.png")
    mix = tree.nodes.new("ShaderNodeMix")
    mix.data_type = "RGBA"
    tree.links.new(ao.outputs["Color"], mix.inputs[7])
    tree.links.new(mix.outputs[2], bsdf.inputs["Base Color"])
    # Through an Invert into roughness, named for nothing: the link decides.
    rough = image_node("scan_07.png")
    invert = tree.nodes.new("ShaderNodeInvert")
    tree.links.new(rough.outputs["Color"], invert.inputs["Color"])
    tree.links.new(invert.outputs["Color"], bsdf.inputs["Roughness"])
    # Displacement, and a direct link beats a misleading name.
    height = image_node("wall_normal_old.png")
    disp = tree.nodes.new("ShaderNodeDisplacement")
    tree.links.new(height.outputs["Color"], disp.inputs["Height"])
    tree.links.new(disp.outputs["Displacement"], out.inputs["Displacement"])
    # Colour into the base colour, alpha into Alpha: one base colour map.
    leaf = image_node("leaf.png")
    tree.links.new(leaf.outputs["Color"], bsdf.inputs["Base Color"])
    tree.links.new(leaf.outputs["Alpha"], bsdf.inputs["Alpha"])
    # Alpha alone: the opacity map; metallic.
    mask = image_node("mask.png")
    tree.links.new(mask.outputs["Alpha"], bsdf.inputs["Alpha"])
    metal = image_node("m.png")
    tree.links.new(metal.outputs["Color"], bsdf.inputs["Metallic"])
    for node, role in [(ao, "ao"), (rough, "roughness"), (height, "height"), (leaf, "basecolor"),
                       (mask, "opacity"), (metal, "metallic")]:
        assert roles.role_of(node) == role, (node.image.name, roles.role_of(node), role)
    for node in list(tree.nodes):
        if node.bl_idname == "ShaderNodeTexImage":
            bpy.data.images.remove(node.image)
    bpy.data.materials.remove(material)


def expected_material(sw, maps, keywords):
    """make_material's results as the images store them: float maps at float
    where the module takes them for these settings, else at 16 bits."""
    floats = [role for role, a in maps.items() if a.dtype == np.float32]
    if floats:
        try:
            tiles = sw.make_material(dict(maps), **keywords)
            if all(tiles[role].dtype == np.float32 for role in floats):
                return tiles
        except (TypeError, sw.Error):
            pass
        maps = {role: (np.rint(a * 65535.0).astype(np.uint16) if role in floats else a)
                for role, a in maps.items()}
    tiles = sw.make_material(dict(maps), **keywords)
    return {role: as_stored(t, role in floats) for role, t in tiles.items()}


def material_operator():
    import seamwright as sw

    material, maps, images = material_with_maps()
    area = shader_editor(material)
    op = bpy.ops.node.seamwright_make_material_seamless
    settings = dict(tile_mode="SHARE", tile_share=0.75, shift=(0.5, 0.5))
    keywords = dict(method="seam-cut", tile=0.75, shift=(0.5, 0.5), pile=(True, True))
    if not hasattr(sw, "make_material"):
        refused(op, area, ["make_material"], **settings)
        print("SKIP: the material run itself (this seamwright module has no make_material yet)")
        return
    expected = expected_material(sw, maps, keywords)
    assert set(expected) == set(maps), sorted(expected)
    names = sorted(i.name for i in bpy.data.images)
    printed = run(op, area, **settings)
    assert "Traceback" not in printed, printed
    tree = bpy.data.materials["Bricks"].node_tree
    for role, (image_name, node_name) in images.items():
        node = tree.nodes[node_name]
        tile_name = image_name.replace(".png", "_tile.png")
        assert node.image is not None and node.image.name == tile_name, (role, node.image)
        same(pixels(node.image), expand(expected[role], 3), "the %s map" % role)
        assert node.image.colorspace_settings.name == bpy.data.images[image_name].colorspace_settings.name
    bpy.ops.ed.undo()
    assert sorted(i.name for i in bpy.data.images) == names, sorted(i.name for i in bpy.data.images)
    tree = bpy.data.materials["Bricks"].node_tree
    for role, (image_name, node_name) in images.items():
        assert tree.nodes[node_name].image.name == image_name, "undo left %s on the tile" % role
        same(pixels(tree.nodes[node_name].image), maps[role], "the %s map after undo" % role)


def material_failures():
    material, _, _ = material_with_maps()
    area = shader_editor(material)
    op = bpy.ops.node.seamwright_make_material_seamless
    stray = material.node_tree.nodes.new("ShaderNodeTexImage")
    stray.image = new_image("photo.png", texture(80, 96, 9))
    refused(op, area, ["has no role", "photo.png"])
    stray.image = new_image("other_basecolor.png", texture(80, 96, 9))
    refused(op, area, ["Two images are the basecolor map"])


# --- The zip ------------------------------------------------------------------


def zip_contents():
    with zipfile.ZipFile(TARGET) as z:
        names = z.namelist()
    assert all(n.startswith(ADDON + "/") for n in names), names
    assert ADDON + "/__init__.py" in names, names
    assert any(n.startswith(ADDON + "/lib/seamwright") and n.endswith(".so") for n in names), names
    assert not any("__pycache__" in n for n in names), names


def zip_installed():
    scripts = tempfile.mkdtemp(prefix="seamwright-blender-")
    try:
        zip_installed_in(scripts)
    finally:
        shutil.rmtree(scripts)


def zip_installed_in(scripts):
    prefs = bpy.context.preferences
    prefs.filepaths.script_directory = scripts
    os.makedirs(os.path.join(scripts, "addons"))
    bpy.utils.refresh_script_paths()
    assert bpy.ops.preferences.addon_install(filepath=TARGET, target="PREFS") == {"FINISHED"}
    enable_disable_enable()
    import seamwright as sw

    assert sw.__file__.startswith(os.path.join(scripts, "addons", ADDON, "lib")), sw.__file__
    area = editor("IMAGE_EDITOR")
    source = texture(40, 48, 11)
    area.spaces.active.image = new_image("zip.png", source)
    run(bpy.ops.image.seamwright_make_seamless, area, method="fade-mix", tile_mode="SHARE", tile_share=0.75)
    same(pixels(bpy.data.images["zip_tile.png"]),
         sw.make_tile(source, method="fade-mix", tile=0.75), "the zip's tile")
    disable()


if MODE == "source":
    sys.path.insert(0, TARGET)
    case(enable_disable_enable)
    case(roles_from_links_and_names)
    case(image_operator)
    case(image_failures)
    case(material_operator)
    case(material_failures)
    disable()
elif MODE == "zip":
    case(zip_contents)
    case(zip_installed)
else:
    raise SystemExit("unknown mode %r" % MODE)

if failures:
    raise AssertionError("failed: %s" % ", ".join(failures))
print("blender add-on (%s): all passed" % MODE)
