# The add-on's two operators: Image > Make Seamless... in the Image Editor and
# Node > Make Material Seamless in the Shader Editor. Both read the pixels,
# run the engine on a worker thread while Blender stays responsive (the status
# bar tells the run), then write new images, on Blender's main thread.

import threading
import time
import traceback

import bpy
from bpy.props import (BoolProperty, EnumProperty, FloatProperty, FloatVectorProperty, IntProperty, IntVectorProperty,
                       StringProperty)

from . import engine, roles

# Each run's status bar text is refreshed this often.
_TICK = 0.25


def _method_items():
    # Built once, when the add-on loads: Blender keeps the strings.
    return [(name, engine.method_label(name), "") for name in engine.method_names()]


_METHOD_ITEMS = _method_items()
_DEFAULT_METHOD = "seam-cut" if any(i[0] == "seam-cut" for i in _METHOD_ITEMS) else _METHOD_ITEMS[0][0]


class TileSettings:
    """The tile settings both operators show, with seamwright-cli's meaning."""

    method: EnumProperty(
        name="Method",
        description="How the blocks of the image are blended into one tile",
        items=_METHOD_ITEMS,
        default=_DEFAULT_METHOD,
    )
    tile_mode: EnumProperty(
        name="Tile",
        description="The tile's size",
        items=[
            ("AUTO", "Automatic", "The tile found in the texture: a multiple of its own period, "
             "else the fold whose overlaps match best (--tile auto)"),
            ("SHARE", "Share", "A share of the image's sides (--tile 75%)"),
            ("PIXELS", "Pixels", "A size in pixels (--tile W,H)"),
        ],
        default="AUTO",
    )
    tile_share: FloatProperty(
        name="Tile Share", description="The tile's sides as a share of the image's",
        default=0.75, min=0.01, max=1.0, subtype="FACTOR",
    )
    tile_size: IntVectorProperty(
        name="Tile Size", description="The tile's width and height in pixels",
        size=2, default=(256, 256), min=1,
    )
    tile_range: FloatVectorProperty(
        name="Range", description="The sizes the automatic tile is chosen from, as shares of the "
        "image's sides (--tile-range)",
        size=2, default=(0.6, 0.9), min=0.01, max=1.0,
    )
    origin_auto: BoolProperty(
        name="Automatic Origin", description="Move the region's origin to where the wrap seam is "
        "least (--origin auto)",
        default=False,
    )
    shift: FloatVectorProperty(
        name="Shift", description="Wrap-around shift of the finished tile, as shares of its sides "
        "(--shift)",
        size=2, default=(0.0, 0.0), min=0.0, max=1.0,
    )
    flatten_lighting: BoolProperty(
        name="Flatten Lighting", description="Divide out a lighting gradient, vignette or hot spot "
        "before the fold (--flatten-lighting)",
        default=False,
    )
    flatten_radius: IntProperty(
        name="Radius", description="The lighting's blur radius in pixels; 0: a 14th of the larger side",
        default=0, min=0,
    )
    polish: BoolProperty(
        name="Seam Polish", description="Take out what is left of the seams after the method (--polish)",
        default=False,
    )
    equalize: BoolProperty(
        name="Equalize", description="Take out the tile's own large-scale light and dark pattern, "
        "which repeated reads as a grid (--equalize)",
        default=False,
    )
    equalize_radius: IntProperty(
        name="Radius", description="Equalize's radius in pixels; 0: chosen from the tile",
        default=0, min=0,
    )
    pile_right: BoolProperty(name="Pile Right", description="Pile from the right edge", default=True)
    pile_lower: BoolProperty(name="Pile Lower", description="Pile from the lower edge", default=True)
    mask_smooth: IntProperty(
        name="Mask Smooth", description="Softness of Mask Edge Color's mask", default=30, min=0, max=255,
    )

    def draw_settings(self, layout):
        layout.use_property_split = True
        layout.use_property_decorate = False
        layout.prop(self, "method")
        if self.method == "mask-edge-color":
            layout.prop(self, "mask_smooth")
        layout.prop(self, "tile_mode")
        if self.tile_mode == "AUTO":
            layout.prop(self, "tile_range")
        elif self.tile_mode == "SHARE":
            layout.prop(self, "tile_share")
        else:
            layout.prop(self, "tile_size")
        layout.prop(self, "origin_auto")
        layout.prop(self, "shift")
        row = layout.row(heading="Pile")
        row.prop(self, "pile_right", text="Right", toggle=True)
        row.prop(self, "pile_lower", text="Lower", toggle=True)
        layout.prop(self, "polish")
        col = layout.column(heading="")
        col.prop(self, "equalize")
        if self.equalize:
            col.prop(self, "equalize_radius")
        col = layout.column()
        col.prop(self, "flatten_lighting")
        if self.flatten_lighting:
            col.prop(self, "flatten_radius")


def _new_image(source, name, array):
    """A new image holding an engine result, of the source's kind (float or
    bytes) and colour space, packed into the .blend so that it is saved with
    it and survives undo and redo."""
    height, width = array.shape[:2]
    has_alpha = array.ndim == 3 and array.shape[2] == 4
    image = bpy.data.images.new(name, width, height, alpha=has_alpha, float_buffer=source.is_float)
    if not source.is_float or source.colorspace_settings.is_data:
        image.colorspace_settings.name = source.colorspace_settings.name
    image.alpha_mode = source.alpha_mode
    image.pixels.foreach_set(engine.blender_pixels(array))
    image.pack()
    return image


def _tile_name(name):
    """name + "_tile", before the file extension a loaded image's name ends in."""
    stem, dot, extension = name.rpartition(".")
    if dot and extension.lower() in {"png", "jpg", "jpeg", "tif", "tiff", "tga", "bmp", "webp", "exr", "hdr"}:
        return "%s_tile.%s" % (stem, extension)
    return name + "_tile"


def _replace(old, array):
    """The image's pixels replaced by the tile: a new image takes its name and
    every use of it (editors, nodes, materials), so that undo brings the old
    one back whole (Blender's undo keeps no image pixels)."""
    name = old.name
    new = _new_image(old, name + "_seamwright_new", array)
    old.user_remap(new)
    old.name = name + "_before_tile"
    new.name = name
    return new


class _Run:
    """The engine's part of a run, on a thread of its own: it sees only numpy
    arrays and the module (which lets go of Python's lock while it works)."""

    def __init__(self, work):
        self.work = work
        self.result = None
        self.error = None
        self.dropped = False
        self.started = time.monotonic()
        self.thread = threading.Thread(target=self._main, name="seamwright", daemon=True)

    def _main(self):
        try:
            self.result = self.work()
        except BaseException as e:  # reported on the main thread
            self.error = e
            self.trace = traceback.format_exc()

    def start(self):
        self.thread.start()

    def run_here(self):
        self._main()

    def elapsed(self):
        return time.monotonic() - self.started


# Runs going on, so that disabling the add-on drops them.
_RUNNING = set()


class _Runner:
    """What both operators share: the engine's work synchronously (scripts,
    background mode, a change in the operator's panel) or on a thread with the
    status bar telling it (a run from the interface)."""

    def _interactive(self, context):
        # Only a run the user started from a menu goes on a thread: a script
        # calling the operator gets its result when the call returns.
        return (getattr(self, "_from_ui", False) and not self.is_repeat() and not bpy.app.background
                and context.window is not None)

    def _dialog(self, context):
        self._from_ui = True
        return context.window_manager.invoke_props_dialog(self, width=340)

    def _launch(self, context, work, status):
        run = _Run(work)
        if not self._interactive(context):
            run.run_here()
            return self._end(context, run)
        self._run = run
        self._status = status
        _RUNNING.add(run)
        run.start()
        wm = context.window_manager
        self._timer = wm.event_timer_add(_TICK, window=context.window)
        wm.modal_handler_add(self)
        self._show(context)
        return {"RUNNING_MODAL"}

    def _show(self, context):
        seconds = int(self._run.elapsed())
        text = "Seamwright: %s... %d s (Esc stops waiting)" % (self._status, seconds)
        if context.workspace is not None:
            context.workspace.status_text_set(text)

    def _clear(self, context):
        context.window_manager.event_timer_remove(self._timer)
        if context.workspace is not None:
            context.workspace.status_text_set(None)
        _RUNNING.discard(self._run)

    def modal(self, context, event):
        run = self._run
        if run.dropped:
            self._clear(context)
            return {"CANCELLED"}
        if event.type == "ESC" and event.value == "PRESS":
            run.dropped = True
            self._clear(context)
            self.report({"WARNING"}, "Stopped waiting; the engine's result is dropped")
            return {"CANCELLED"}
        if event.type != "TIMER":
            return {"PASS_THROUGH"}
        if run.thread.is_alive():
            self._show(context)
            return {"PASS_THROUGH"}
        self._clear(context)
        return self._end(context, run)

    def cancel(self, context):
        self._run.dropped = True
        self._clear(context)

    def _end(self, context, run):
        if run.error is None:
            try:
                warnings = self.apply(context, run.result)
            except Exception as e:
                run.error = e
                run.trace = traceback.format_exc()
        if run.error is not None:
            if not engine.is_expected(run.error):
                # For the developer, in the console; the user gets the report.
                print(run.trace)
            self.report({"ERROR"}, engine.describe(run.error))
            return {"CANCELLED"}
        for warning in warnings:
            self.report({"WARNING"}, warning)
        return {"FINISHED"}

    def _engine(self):
        try:
            return engine.load()
        except engine.AddonError as e:
            self.report({"ERROR"}, str(e))
            return None


def _clamp_warnings(pictures, via16):
    if not via16:
        return []
    clamped = [p.name for p in pictures.values() if p.clamped]
    if not clamped:
        return []
    return ['Folded at 16 bits, which holds 0..1 only: values outside it were clamped in "%s"'
            % '", "'.join(clamped)]


class IMAGE_OT_seamwright_make_seamless(TileSettings, _Runner, bpy.types.Operator):
    """Make the image into a seamless, repeatable tile with Seamwright"""

    bl_idname = "image.seamwright_make_seamless"
    bl_label = "Make Seamless"
    bl_options = {"REGISTER", "UNDO"}

    result: EnumProperty(
        name="Result",
        items=[
            ("NEW", "New Image", 'The tile as a new image, named after the image with "_tile"'),
            ("REPLACE", "Replace Pixels", "The tile replaces the image's pixels wherever it is used"),
        ],
        default="NEW",
    )

    # The image run on, kept for a change in the operator's panel: that undoes
    # the run first, and the editor then shows no image (its tile is gone).
    image: StringProperty(name="Image", options={"HIDDEN", "SKIP_SAVE"})

    @classmethod
    def poll(cls, context):
        space = context.space_data
        if space is None or space.type != "IMAGE_EDITOR":
            cls.poll_message_set("Only in the Image Editor")
            return False
        return True

    def draw(self, context):
        layout = self.layout
        self.draw_settings(layout)
        layout.prop(self, "result")

    def _source(self, context):
        if self.image:
            image = bpy.data.images.get(self.image)
            if image is None:
                raise engine.AddonError('There is no image "%s"' % self.image)
        else:
            image = getattr(context, "edit_image", None)
            if image is None:
                raise engine.AddonError("Open an image in the Image Editor first")
        if image.type in {"RENDER_RESULT", "COMPOSITING"}:
            raise engine.AddonError("A render result or viewer image cannot be made seamless")
        return image

    def invoke(self, context, event):
        try:
            self._source(context)
        except engine.AddonError as e:
            self.report({"ERROR"}, str(e))
            return {"CANCELLED"}
        return self._dialog(context)

    def execute(self, context):
        sw = self._engine()
        if sw is None:
            return {"CANCELLED"}
        try:
            image = self._source(context)
            picture = engine.Picture(image)
            settings = engine.settings_of(self)
            engine.takes_float("make_tile")
        except Exception as e:
            self.report({"ERROR"}, engine.describe(e))
            return {"CANCELLED"}
        self.image = image.name
        self._image_name = image.name
        pictures = {"image": picture}

        def work():
            out, via16 = engine.run_with_float_fallback(
                pictures, lambda arrays: sw.make_tile(arrays["image"], **settings), "make_tile")
            return out, _clamp_warnings(pictures, via16)

        status = 'making "%s" seamless (%s)' % (image.name, engine.method_label(settings["method"]))
        return self._launch(context, work, status)

    def apply(self, context, result):
        tile, warnings = result
        image = bpy.data.images.get(self._image_name)
        if image is None:
            raise engine.AddonError('Image "%s" is gone' % self._image_name)
        if self.result == "REPLACE":
            new = _replace(image, tile)
        else:
            new = _new_image(image, _tile_name(image.name), tile)
        space = context.space_data
        if space is not None and space.type == "IMAGE_EDITOR":
            space.image = new
        return warnings


class NODE_OT_seamwright_make_material_seamless(TileSettings, _Runner, bpy.types.Operator):
    """Make every Image Texture of the material into a seamless tile with Seamwright, all with one
    geometry (the base colour decides the automatic tile, origin and cut)"""

    bl_idname = "node.seamwright_make_material_seamless"
    bl_label = "Make Material Seamless"
    bl_options = {"REGISTER", "UNDO"}

    @staticmethod
    def _material(context):
        space = context.space_data
        if space is None or space.type != "NODE_EDITOR" or space.tree_type != "ShaderNodeTree":
            return None
        tree = space.node_tree
        if tree is None:
            return None
        # The tree's owner: the editor's id, or (pinned) the material holding it.
        if isinstance(space.id, bpy.types.Material) and space.id.node_tree == tree:
            return space.id
        for material in bpy.data.materials:
            if material.node_tree == tree:
                return material
        return None

    @classmethod
    def poll(cls, context):
        if cls._material(context) is None:
            cls.poll_message_set("Show a material's nodes in the Shader Editor first")
            return False
        return True

    def draw(self, context):
        self.draw_settings(self.layout)

    def invoke(self, context, event):
        return self._dialog(context)

    def execute(self, context):
        sw = self._engine()
        if sw is None:
            return {"CANCELLED"}
        material = self._material(context)
        try:
            maps = self._maps(material)
            if not engine.has_make_material():
                raise engine.AddonError("This seamwright module has no make_material: install a newer Seamwright")
            pictures = {role: engine.Picture(bpy.data.images[name]) for role, (name, _) in maps.items()}
            for role, picture in pictures.items():
                # A grey data map is one channel, as the command line reads a grey file.
                picture.one_channel = picture.grey and role in roles.DATA_ROLES
            settings = engine.settings_of(self)
            engine.takes_float("make_material")
        except Exception as e:
            self.report({"ERROR"}, engine.describe(e))
            return {"CANCELLED"}
        self._material_name = material.name
        self._maps_found = {role: (name, nodes) for role, (name, nodes) in maps.items()}

        def work():
            out, via16 = engine.run_with_float_fallback(
                pictures, lambda arrays: sw.make_material(arrays, **settings), "make_material")
            return out, _clamp_warnings(pictures, via16)

        status = 'making material "%s" seamless (%d maps, %s)' % (
            material.name, len(maps), engine.method_label(settings["method"]))
        return self._launch(context, work, status)

    @staticmethod
    def _maps(material):
        """{role: (image name, [node names])} of the material's Image Texture
        nodes; refuses a node without a role and two images of one role."""
        maps = {}
        for node in material.node_tree.nodes:
            if node.bl_idname != "ShaderNodeTexImage" or node.image is None or node.mute:
                continue
            role = roles.role_of(node)
            if role is None:
                raise engine.AddonError(
                    'Image Texture "%s" (%s) has no role: link it to a Principled BSDF input, a Normal '
                    "Map or Displacement node, or name it with one of %s"
                    % (node.label or node.name, node.image.name, ", ".join(roles.ROLES)))
            name, nodes = maps.get(role, (node.image.name, []))
            if name != node.image.name:
                raise engine.AddonError('Two images are the %s map: "%s" and "%s"' % (role, name, node.image.name))
            nodes.append(node.name)
            maps[role] = (name, nodes)
        if not maps:
            raise engine.AddonError('Material "%s" has no Image Texture with an image' % material.name)
        return maps

    def apply(self, context, result):
        tiles, warnings = result
        material = bpy.data.materials.get(self._material_name)
        if material is None or material.node_tree is None:
            raise engine.AddonError('Material "%s" is gone' % self._material_name)
        missing = [role for role in self._maps_found if role not in tiles]
        if missing:
            raise engine.AddonError("make_material returned no %s map" % ", ".join(missing))
        for role, (name, nodes) in self._maps_found.items():
            image = bpy.data.images.get(name)
            if image is None:
                raise engine.AddonError('Image "%s" is gone' % name)
            new = _new_image(image, _tile_name(name), tiles[role])
            for node_name in nodes:
                node = material.node_tree.nodes.get(node_name)
                if node is not None:
                    node.image = new
        return warnings


def _image_menu(self, context):
    self.layout.separator()
    self.layout.operator(IMAGE_OT_seamwright_make_seamless.bl_idname, text="Make Seamless...")


def _node_menu(self, context):
    if context.space_data.tree_type == "ShaderNodeTree":
        self.layout.separator()
        self.layout.operator(NODE_OT_seamwright_make_material_seamless.bl_idname, text="Make Material Seamless...")


_CLASSES = (IMAGE_OT_seamwright_make_seamless, NODE_OT_seamwright_make_material_seamless)


def register():
    for cls in _CLASSES:
        bpy.utils.register_class(cls)
    bpy.types.IMAGE_MT_image.append(_image_menu)
    bpy.types.NODE_MT_node.append(_node_menu)


def unregister():
    for run in list(_RUNNING):
        run.dropped = True
    _RUNNING.clear()
    bpy.types.NODE_MT_node.remove(_node_menu)
    bpy.types.IMAGE_MT_image.remove(_image_menu)
    for cls in reversed(_CLASSES):
        bpy.utils.unregister_class(cls)
