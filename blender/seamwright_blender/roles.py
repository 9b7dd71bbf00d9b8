# Which map of a material each Image Texture node holds: from where its
# output goes in the node tree, else from its name, with the command line's
# role names (basecolor, normal, roughness, ...).

import re

# Inputs that say what a map is, by node type and input name.
_INPUT_ROLES = {
    "ShaderNodeBsdfPrincipled": {
        "Base Color": "basecolor",
        "Roughness": "roughness",
        "Metallic": "metallic",
        "Alpha": "opacity",
        "Normal": "normal",
        "Emission": "emissive",
        "Specular": "specular",
    },
    "ShaderNodeNormalMap": {"Color": "normal"},
    "ShaderNodeDisplacement": {"Height": "height"},
    "ShaderNodeBump": {"Height": "height"},
    "ShaderNodeOutputMaterial": {"Displacement": "height"},
    "ShaderNodeBsdfDiffuse": {"Color": "basecolor", "Roughness": "roughness", "Normal": "normal"},
    "ShaderNodeBsdfGlossy": {"Roughness": "roughness", "Normal": "normal"},
    "ShaderNodeEmission": {"Color": "emissive"},
}

# Nodes whose inputs say nothing of the map: the search goes on past them.
# Every other node passes its input on (mixes, math, ramps, reroutes, ...).
_STOPS = {"ShaderNodeOutputMaterial", "ShaderNodeOutputWorld", "ShaderNodeOutputLight"}

# Words of a file or node name and the role each names, as the command line
# reads them.
NAME_ROLES = {
    "basecolor": "basecolor",
    "albedo": "basecolor",
    "diffuse": "basecolor",
    "color": "basecolor",
    "col": "basecolor",
    "normal": "normal",
    "nor": "normal",
    "nrm": "normal",
    "nm": "normal",
    "norm": "normal",
    "roughness": "roughness",
    "gloss": "gloss",
    "glossiness": "gloss",
    "metallic": "metallic",
    "height": "height",
    "disp": "height",
    "displacement": "height",
    "ao": "ao",
    "occlusion": "ao",
    "opacity": "opacity",
    "alpha": "opacity",
    "specular": "specular",
    "emissive": "emissive",
}

# The maps of linear values (the colour maps and the normal map are not).
DATA_ROLES = {"roughness", "gloss", "metallic", "height", "ao", "opacity"}

ROLES = ("basecolor", "normal", "roughness", "gloss", "metallic", "height", "ao", "opacity",
         "specular", "emissive")

_EXTENSIONS = re.compile(r"\.(png|jpe?g|tiff?|tga|bmp|webp|exr|hdr)$", re.IGNORECASE)


def role_from_name(name):
    """The role a name names ("Bricks_Normal_GL.png" → normal), from its last
    word that names one; None for none."""
    stem = _EXTENSIONS.sub("", name)
    words = [w for w in re.split(r"[_\-. ]+", stem.lower()) if w]
    for word in reversed(words):
        if word in NAME_ROLES:
            return NAME_ROLES[word]
    return None


def role_from_links(node):
    """(role, direct) from where the node's outputs lead: `direct` when an
    output goes straight into an input that names the role, false when it
    passes other nodes first. (None, False) when no input names one."""
    found = None
    # Breadth first, so the nearest input decides; the colour output before
    # the alpha (Color → Base Color and Alpha → Alpha is one base colour map).
    queue = []
    for output in sorted(node.outputs, key=lambda s: s.name != "Color"):
        for link in output.links:
            if link.is_valid and not link.is_muted:
                queue.append((link.to_node, link.to_socket, True))
    seen = set()
    while queue:
        to_node, socket, direct = queue.pop(0)
        key = (to_node.name, socket.identifier)
        if key in seen:
            continue
        seen.add(key)
        table = _INPUT_ROLES.get(to_node.bl_idname, {})
        role = table.get(socket.name)
        if role is not None:
            return role, direct
        if to_node.bl_idname in _STOPS or to_node.bl_idname in _INPUT_ROLES:
            continue
        for output in to_node.outputs:
            for link in output.links:
                if link.is_valid and not link.is_muted:
                    queue.append((link.to_node, link.to_socket, False))
    return found, False


def role_of(node):
    """The role of an Image Texture node: a direct link decides, else the
    image's or the node's name, else a link through other nodes (an AO map
    multiplied into the base colour is named so, and stays AO)."""
    linked, direct = role_from_links(node)
    if linked is not None and direct:
        return linked
    for name in (node.image.name, node.image.filepath_raw, node.label, node.name):
        role = role_from_name(name.replace("\\", "/").split("/")[-1]) if name else None
        if role is not None:
            return role
    return linked
