// The shapes of the page engine's form operations (the forms worker's inspect, apply and
// detect).
export interface TextItem {
  text: string;
  x: number;
  y: number;
  width: number;
  height: number;
}

// One page's text lines, in view space at scale 1 (y downward).
export interface PageTextItems {
  page: number;
  width: number;
  height: number;
  items: TextItem[];
}

export interface FormWidget {
  page: number;
  rect: [number, number, number, number];
  [key: string]: unknown;
}

export interface FormField {
  name: string;
  label: string;
  type: "text" | "checkbox" | "dropdown" | "radio";
  value: string | boolean;
  options: string[];
  widgets: FormWidget[];
  [key: string]: unknown;
}

export interface FormInspection {
  pageCount: number;
  fields: FormField[];
  pagesTextItems: PageTextItems[];
}

export interface NewFormField {
  name: string;
  label?: string;
  type: "text" | "checkbox";
  page: number | string;
  rect: [number, number, number, number];
}

// `appearances`: the widgets (object numbers) whose values the viewer wrote; their
// appearances are drawn, with every other one the form's NeedAppearances leaves to readers.
export type FormChanges = { values: Record<string, string | boolean> } | { createFields: NewFormField[] } | { appearances: number[] };

export interface FormProposal {
  name: string;
  label: string;
  type: "text" | "checkbox";
  page: number;
  rect: [number, number, number, number];
  [key: string]: unknown;
}
