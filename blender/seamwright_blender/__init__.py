# Seamwright in Blender: Image > Make Seamless... in the Image Editor and
# Node > Make Material Seamless... in the Shader Editor, on the seamwright
# engine module (carried in the add-on's lib/ folder, or installed for
# Blender's Python).

bl_info = {
    "name": "Seamwright",
    "author": "Seamwright developers",
    "version": (1, 0, 0),
    "blender": (3, 4, 0),
    "location": "Image Editor > Image > Make Seamless...; Shader Editor > Node > Make Material Seamless...",
    "description": "Makes an image, or every map of a material with one geometry, into a seamless tile",
    "category": "Material",
}

if "operators" in locals():
    # Reload Scripts (F8): the submodules anew too.
    import importlib

    roles = importlib.reload(roles)  # noqa: F821
    engine = importlib.reload(engine)  # noqa: F821
    operators = importlib.reload(operators)  # noqa: F821
else:
    from . import engine, operators, roles  # noqa: F401


def register():
    operators.register()


def unregister():
    operators.unregister()
