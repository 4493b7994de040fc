// The one DOM helper the box's modules share.

// A new element with `attributes`, and `text` as its text (never markup).
export function element(tag, attributes = {}, text = '') {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes)) node.setAttribute(name, value);
  if (text) node.textContent = text;
  return node;
}
