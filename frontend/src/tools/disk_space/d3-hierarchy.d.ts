// The part of d3-hierarchy the disk map uses (the package ships no types).
declare module "d3-hierarchy" {
  export interface HierarchyNode<T> {
    data: T;
    depth: number;
    value?: number;
    children?: HierarchyNode<T>[];
    sum(value: (datum: T) => number): this;
    sort(compare: (a: HierarchyNode<T>, b: HierarchyNode<T>) => number): this;
    leaves(): HierarchyRectangularNode<T>[];
  }
  export interface HierarchyRectangularNode<T> extends HierarchyNode<T> {
    x0: number;
    y0: number;
    x1: number;
    y1: number;
  }
  export type TilingMethod = (node: unknown, x0: number, y0: number, x1: number, y1: number) => void;
  export interface TreemapLayout<T> {
    (root: HierarchyNode<T>): HierarchyRectangularNode<T>;
    size(size: [number, number]): this;
    tile(method: TilingMethod): this;
    paddingInner(padding: number): this;
    round(round: boolean): this;
  }
  export function hierarchy<T>(data: T, children?: (datum: T) => T[] | undefined): HierarchyNode<T>;
  export function treemap<T>(): TreemapLayout<T>;
  export const treemapSquarify: TilingMethod;
}
